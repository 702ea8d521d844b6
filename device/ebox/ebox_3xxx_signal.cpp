/*
 * Adds one step to the unit semaphore, the opposite of the -1 step that VELMEBox3xxxWait takes.
 */
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

int VELMEBox3xxxSignal(EBoxUnitHandle *h)
{
    return velm_ebox::semStep3xxx(h, 1, QARNC_HERE);
}
