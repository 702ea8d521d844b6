/*
 * Switches all five 3xxx disk status LED bits (0x1F) together: status 4 sets them, 3 clears them,
 * and any other status is refused with 0.
 */
#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMEBox3xxxLedDiskStatusAllControl(EBoxUnitHandle *h, int status)
{
    int result = 0;
    if (!velm_ebox::gated(h, 0, 1, &result)) {
        return result;
    }
    if (status != 3 && status != 4) {
        QARNC_LOG(LOG_ERR, "Unsupport disk status led control");
        return 0;
    }
    return velm_ebox::modify3xxx(h, 0x1Fu, status == 4 ? 0x1Fu : 0u, false);
}
