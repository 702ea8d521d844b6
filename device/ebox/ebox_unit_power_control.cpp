#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

int VELMEBoxUnitPowerControl(EBoxUnitHandle *u, int on)
{
    if (u == nullptr) {
        return 0;
    }
    EBoxUnitHandle *chip = u->chip;
    if (chip == nullptr || chip->PowerControl == nullptr) {
        return 0;
    }
    return chip->PowerControl(chip, on);
}
