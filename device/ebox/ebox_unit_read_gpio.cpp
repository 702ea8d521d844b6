#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

int VELMEBoxUnitReadGpio(EBoxUnitHandle *u, int pin, unsigned int *value)
{
    if (u == nullptr) {
        return 0;
    }
    EBoxUnitHandle *chip = u->chip;
    if (chip == nullptr || chip->ReadGpio == nullptr) {
        return 0;
    }
    return chip->ReadGpio(chip, pin, value);
}
