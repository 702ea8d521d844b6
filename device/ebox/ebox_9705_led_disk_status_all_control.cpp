/*
 * Switches all five disk status bits (0x1F) of 9705 pin 17 together: status 4 sets them and 3
 * clears them.
 */
#include "ebox/ebox_9705.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBox9705LedDiskStatusAllControl(EBoxUnitHandle *h, int status)
{
    int result = 0;
    if (!velm_ebox::prelude9705(h, 0, 1, false, &result)) {
        return result;
    }
    // Any other status fails before a pin is touched.
    if (status != 3 && status != 4) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    unsigned int field = 0;
    if (!velm_ebox::pinField9705(h, 17, &field)) {
        return 0;
    }
    return velm_ebox::modify9705(h, 17, field, 0x1Fu, status == 4 ? 0x1Fu : 0u);
}
