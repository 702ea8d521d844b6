#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

int VELMEBoxUnitFanControl(EBoxUnitHandle *u, int level)
{
    if (u == nullptr) {
        return 0;
    }
    EBoxUnitHandle *chip = u->chip;
    if (chip == nullptr || chip->FanControl == nullptr) {
        return 0;
    }
    return chip->FanControl(chip, level);
}
