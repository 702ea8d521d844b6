/*
 * Returns the first chip's unique string, or the static literal "Unknown" when the handle, chip or
 * operation is missing; callers must not modify it.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

const char * VELMEBoxUnitUniqueGet(EBoxUnitHandle *u)
{
    if (u == nullptr) {
        return "Unknown";
    }
    EBoxUnitHandle *chip = u->chip;
    if (chip == nullptr || chip->UniqueGet == nullptr) {
        return "Unknown";
    }
    return chip->UniqueGet(chip);
}
