#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

int VELMEBoxUnitLedRaidReadyControl(EBoxUnitHandle *u, int state)
{
    if (u == nullptr) {
        return 0;
    }
    EBoxUnitHandle *chip = u->chip;
    if (chip == nullptr || chip->LedRaidReadyControl == nullptr) {
        return 0;
    }
    return chip->LedRaidReadyControl(chip, state);
}
