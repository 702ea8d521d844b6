/*
 * Reads 9705 power as bit 5 of pin 18. It consults the gate three times and keeps the last answer,
 * and a gate of 0 counts as on without reading the pin.
 */
#include "ebox/ebox_9705.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

int VELMEBox9705IsPowerOn(EBoxUnitHandle *h, const unsigned int *inputs)
{
    (void)inputs;
    if (h == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    int result = -1;
    // A failed read can be replaced by a later good one: the sequence -1, 1, 1 gives 1. A gate
    // error returns the previous try's result, which is -1 on the first try.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int g = velm_ebox::gate(h);
        if (g < 0) {
            QARNC_ERR(VelmErrOperationFailed);
            return result;
        }
        if (g == 0) {
            result = 1;
            continue;
        }
        unsigned int value = 0;
        if (!VELMEBoxGpioInfoGet(18, h, &value, 1)) {
            QARNC_ERR(VelmErrOperationFailed);
            result = -1;
        } else {
            result = static_cast<int>((value >> 5) & 1u);
        }
    }
    return result;
}
