#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

int VELMEBoxUnitDeepSleepLedCtl(EBoxUnitHandle *u, int on)
{
    if (u == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    EBoxUnitHandle *chip = u->chip;
    if (chip == nullptr || chip->DeepSleepLedCtl == nullptr) {
        return 1;
    }
    return chip->DeepSleepLedCtl(chip, on);
}
