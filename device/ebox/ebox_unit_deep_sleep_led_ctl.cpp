/*
 * Forwards the unit's deep-sleep LED request through velm_ebox::onChip; a null handle raises
 * VelmErrBadParameter and returns 0.
 */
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
    return velm_ebox::onChip(u, &EBoxUnitHandle::DeepSleepLedCtl, 1, on);
}
