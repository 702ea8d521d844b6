/*
 * Sets the RAID-ready LED state through velm_ebox::onChip, passing 0 and the state.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

int VELMEBoxUnitLedRaidReadyControl(EBoxUnitHandle *u, int state)
{
    return velm_ebox::onChip(u, &EBoxUnitHandle::LedRaidReadyControl, 0, state);
}
