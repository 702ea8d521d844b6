/*
 * Frees a chain of handles linked through chip, reading each link before its node is freed.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

#include <cstdlib>

void VELMEBoxChipHandleListFree(EBoxUnitHandle *chip)
{
    while (chip != nullptr) {
        EBoxUnitHandle *next = chip->chip;
        free(chip);
        chip = next;
    }
}
