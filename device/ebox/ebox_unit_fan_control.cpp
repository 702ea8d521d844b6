/*
 * Forwards a fan level to the unit's chip through velm_ebox::onChip.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

int VELMEBoxUnitFanControl(EBoxUnitHandle *u, int level)
{
    return velm_ebox::onChip(u, &EBoxUnitHandle::FanControl, 0, level);
}
