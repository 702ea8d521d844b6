/*
 * Adds a chip to a unit: its disks join the unit's device list, then the chip is detached from any
 * old chain and put at the end of the unit handle's chip chain.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBoxHostInfoChipAppend(EBoxHostInfo *unit, EBoxUnitHandle *chip)
{
    if (unit == nullptr || chip == nullptr || unit->devices == nullptr) {
        return 0;
    }
    char buf[512];
    buf[0] = '\0';
    if (!VELMEBoxChipDiskPathGet(chip, buf, sizeof(buf)) || !velm_ebox::splitDevices(buf, &unit->devices)) {
        return 0;
    }
    chip->chip = nullptr;
    EBoxUnitHandle **tail = &unit->unit.chip;
    while (*tail != nullptr) {
        tail = &(*tail)->chip;
    }
    *tail = chip;
    return 1;
}
