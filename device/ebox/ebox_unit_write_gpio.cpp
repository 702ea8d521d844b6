#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

int VELMEBoxUnitWriteGpio(EBoxUnitHandle *u, unsigned int word)
{
    if (u == nullptr) {
        return 0;
    }
    EBoxUnitHandle *chip = u->chip;
    if (chip == nullptr || chip->WriteGpio == nullptr) {
        return 0;
    }
    return chip->WriteGpio(chip, word);
}
