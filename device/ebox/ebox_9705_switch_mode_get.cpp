/*
 * Returns the switch mode of a second-family unit, as inputBit reads it from pin 19, once the
 * common preamble lets the call through.
 */
#include "ebox/ebox_9705.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBox9705SwitchModeGet(EBoxUnitHandle *h)
{
    int result = 0;
    if (!velm_ebox::prelude9705(h, -1, -2, true, &result)) {
        return result;
    }
    return velm_ebox::inputBit(h, 19, 0);
}
