/*
 * Support is judged only by whether the first chip has IsPowerBtnDisabled, giving 1 or 0; the
 * result is -1 without a handle or chip.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

int VELMEBoxUnitIsSupportPowerBtnDisable(EBoxUnitHandle *u)
{
    if (u == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (u->chip == nullptr) {
        return -1;
    }
    return u->chip->IsPowerBtnDisabled != nullptr ? 1 : 0;
}
