#include "ebox/ebox_9705.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

int VELMEBox9705PsuBuzzerMute(EBoxUnitHandle *h)
{
    int result = 0;
    if (!velm_ebox::prelude9705(h, 0, 1, true, &result)) {
        return result;
    }
    unsigned int field = 0;
    if (!velm_ebox::pinField9705(h, 17, &field)) {
        return 0;
    }
    if (h->Wait != nullptr && !h->Wait(h)) {
        QARNC_ERR(VelmErrOperationFailed);
        return 0;
    }
    unsigned int value = 0;
    if (!VELMEBoxGpioInfoGet(17, h, &value, 0)) {
        QARNC_ERR(VelmErrOperationFailed);
    } else {
        const unsigned int w = ((value & 0xFFu) & ~0x20u) | field;
        const unsigned int seq[] = {w, w | 0x20u, w};
        for (int i = 0; i < 3; ++i) {
            if (i > 0) {
                velm_ebox::pause(10);
            }
            result = VELMEBoxGpioInfoSet(h, seq[i], 0) ? 1 : 0;
            if (!result) {
                QARNC_ERR(VelmErrOperationFailed);
                break;
            }
        }
    }
    if (h->Signal != nullptr && !h->Signal(h)) {
        QARNC_ERR(VelmErrOperationFailed);
    }
    return result;
}
