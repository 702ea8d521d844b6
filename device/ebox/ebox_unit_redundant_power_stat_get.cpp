/*
 * Reads the redundant-power flags from the first chip. Bad arguments or no chip give -1; a chip
 * without the operation gives 0 with the flags cleared. Otherwise the chip's own result is
 * returned.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMEBoxUnitRedundantPowerStatGet(EBoxUnitHandle *u, int *flags)
{
    if (u == nullptr || flags == nullptr) {
        QARNC_LOG(LOG_ERR, "Wrong parameter");
        return -1;
    }
    // No answer leaves no stale flags behind.
    *flags = 0;
    EBoxUnitHandle *chip = u->chip;
    if (chip == nullptr) {
        return -1;
    }
    if (chip->RedundantPowerStatGet == nullptr) {
        return 0;
    }
    return chip->RedundantPowerStatGet(chip, flags);
}
