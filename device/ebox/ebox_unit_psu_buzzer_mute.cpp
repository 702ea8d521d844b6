/*
 * Mutes the power-supply buzzer through velm_ebox::onChip; a null handle is logged and returns 0
 * first.
 */
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_unit.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMEBoxUnitPsuBuzzerMute(EBoxUnitHandle *u)
{
    if (u == nullptr) {
        QARNC_LOG(LOG_ERR, "Wrong parameter");
        return 0;
    }
    return velm_ebox::onChip(u, &EBoxUnitHandle::PsuBuzzerMute, 0);
}
