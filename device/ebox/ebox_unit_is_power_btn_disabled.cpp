/*
 * Asks the first chip whether the power button is disabled. A null handle raises a bad parameter,
 * and any missing chip or operation gives 0.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

int VELMEBoxUnitIsPowerBtnDisabled(EBoxUnitHandle *u)
{
    if (u == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    EBoxUnitHandle *chip = u->chip;
    if (chip == nullptr || chip->IsPowerBtnDisabled == nullptr) {
        return 0;
    }
    return chip->IsPowerBtnDisabled(chip);
}
