#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

int VELMEBoxUnitIsPowerOn(EBoxUnitHandle *u, const unsigned int *inputs)
{
    if (u == nullptr) {
        return -1;
    }
    EBoxUnitHandle *chip = u->chip;
    if (chip == nullptr || chip->IsPowerOn == nullptr) {
        return -1;
    }
    return chip->IsPowerOn(chip, inputs);
}
