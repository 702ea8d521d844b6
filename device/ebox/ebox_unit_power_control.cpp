/*
 * Powers the unit on or off through velm_ebox::onChip.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

int VELMEBoxUnitPowerControl(EBoxUnitHandle *u, int on)
{
    return velm_ebox::onChip(u, &EBoxUnitHandle::PowerControl, 0, on);
}
