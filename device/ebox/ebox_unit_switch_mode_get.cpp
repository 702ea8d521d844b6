/*
 * Returns the first chip's switch mode. A null handle gives -1 and raises VelmErrBadParameter; a
 * missing chip or operation also gives -1.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

int VELMEBoxUnitSwitchModeGet(EBoxUnitHandle *u)
{
    if (u == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    EBoxUnitHandle *chip = u->chip;
    if (chip == nullptr || chip->SwitchModeGet == nullptr) {
        return -1;
    }
    return chip->SwitchModeGet(chip);
}
