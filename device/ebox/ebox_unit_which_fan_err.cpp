#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

int VELMEBoxUnitWhichFanErr(EBoxUnitHandle *u, unsigned int *inputs)
{
    if (u == nullptr) {
        return -1;
    }
    EBoxUnitHandle *chip = u->chip;
    if (chip == nullptr || chip->WhichFanErr == nullptr) {
        return -1;
    }
    return chip->WhichFanErr(chip, inputs);
}
