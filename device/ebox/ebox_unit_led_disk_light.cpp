/*
 * Sets the disk LEDs on each chip of the chain that has LedDiskLight, stopping at the first chip
 * that returns 0. A chain where no chip has the operation returns 1.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

int VELMEBoxUnitLedDiskLight(EBoxUnitHandle *u, int on)
{
    if (u == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    for (EBoxUnitHandle *chip = u->chip; chip != nullptr; chip = chip->chip) {
        if (chip->LedDiskLight != nullptr && chip->LedDiskLight(chip, on) == 0) {
            return 0;
        }
    }
    return 1;
}
