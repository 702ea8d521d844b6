/*
 * Sets or clears one disk status LED bit of the 3xxx output word, after checking the index against
 * the disk count the handle reports.
 */
#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMEBox3xxxLedDiskStatusControl(EBoxUnitHandle *h, int status, int index)
{
    int result = 0;
    if (!velm_ebox::gated(h, 0, 1, &result)) {
        return result;
    }
    if (h->MaxDiskGet == nullptr) {
        QARNC_LOG(LOG_ERR, "MaxDiskGet is not implemented");
        return 0;
    }
    int count = h->MaxDiskGet(h);
    // The index must fit both the reported count and the LED bits 0-4; for example, index 2 with a
    // count of 3 passes and gives bit 0x4.
    if (count <= 0 || index < 0 || index >= count || index > 4) {
        return 0;
    }
    unsigned int bit = 1u << index;
    if (status != 3 && status != 4) {
        QARNC_LOG(LOG_ERR, "Unsupport disk status led control");
        return 0;
    }
    return velm_ebox::modify3xxx(h, bit, status == 4 ? bit : 0u, false);
}
