/*
 * Sets or clears one of the five disk status bits on 9705 pin 17. Unlike the 3xxx version, it
 * checks the index only against 0-4.
 */
#include "ebox/ebox_9705.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

int VELMEBox9705LedDiskStatusControl(EBoxUnitHandle *h, int status, int index)
{
    if (h == nullptr || index < 0 || index > 4) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    int g = velm_ebox::gate(h);
    if (g < 0) {
        QARNC_ERR(VelmErrNotSupported);
        return 0;
    }
    // A gate of 0 reports success with no write.
    if (g == 0) {
        return 1;
    }
    if (status != 3 && status != 4) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    // For example, index 3 with status 4 sets bit 0x8.
    unsigned int bit = 1u << index;
    unsigned int field = 0;
    if (!velm_ebox::pinField9705(h, 17, &field)) {
        return 0;
    }
    return velm_ebox::modify9705(h, 17, field, bit, status == 4 ? bit : 0u);
}
