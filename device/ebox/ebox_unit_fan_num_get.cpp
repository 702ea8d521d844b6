/*
 * Gets the unit's fan count through velm_ebox::onChip, passing -1 alongside.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

int VELMEBoxUnitFanNumGet(EBoxUnitHandle *u)
{
    return velm_ebox::onChip(u, &EBoxUnitHandle::FanNumGet, -1);
}
