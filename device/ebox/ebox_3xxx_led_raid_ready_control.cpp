/*
 * Sets the two RAID ready bits under mask 0x1800: state 0 clears both, 1 sets 0x800, and 2 sets
 * 0x1000.
 */
#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMEBox3xxxLedRaidReadyControl(EBoxUnitHandle *h, int state)
{
    int result = 0;
    if (!velm_ebox::gated(h, 0, 1, &result)) {
        return result;
    }
    static const unsigned int kBits[] = {0u, 0x800u, 0x1000u};
    // Any other state is refused before a write.
    if (state < 0 || state > 2) {
        QARNC_LOG(LOG_ERR, "Unsupport raid ready led control");
        return 0;
    }
    return velm_ebox::modify3xxx(h, 0x1800u, kBits[state], false);
}
