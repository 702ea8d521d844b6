#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

unsigned int VELMEBoxUnitGpioPinEncode(EBoxUnitHandle *u, int pin)
{
    if (u == nullptr) {
        return static_cast<unsigned int>(pin);
    }
    EBoxUnitHandle *chip = u->chip;
    if (chip == nullptr || chip->GpioPinEncode == nullptr) {
        return static_cast<unsigned int>(pin);
    }
    return chip->GpioPinEncode(chip, pin);
}
