/*
 * Writes a GPIO word to the unit's chip through velm_ebox::onChip.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

int VELMEBoxUnitWriteGpio(EBoxUnitHandle *u, unsigned int word)
{
    return velm_ebox::onChip(u, &EBoxUnitHandle::WriteGpio, 0, word);
}
