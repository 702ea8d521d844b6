/*
 * Returns the first chip's fan speed, or 1 when the handle, the chip or its FanspeedGet is
 * missing.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"

int VELMEBoxUnitFanspeedGet(EBoxUnitHandle *u)
{
    if (u == nullptr) {
        return 1;
    }
    EBoxUnitHandle *chip = u->chip;
    if (chip == nullptr || chip->FanspeedGet == nullptr) {
        return 1;
    }
    return chip->FanspeedGet(chip);
}
