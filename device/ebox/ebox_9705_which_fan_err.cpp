/*
 * Gives the failed-fan bits of a powered second-family unit: pin 18 masked to one bit per fan. It
 * returns 0 when the unit is off and -1 when the power or the pin cannot be read.
 */
#include "ebox/ebox_9705.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

int VELMEBox9705WhichFanErr(EBoxUnitHandle *h, unsigned int *inputs)
{
    (void)inputs;
    int result = 0;
    if (!velm_ebox::prelude9705(h, -1, 0, true, &result)) {
        return result;
    }
    if (h->IsPowerOn == nullptr) {
        QARNC_ERR(VelmErrNotSupported);
        return -1;
    }
    int on = h->IsPowerOn(h, nullptr);
    if (on < 0) {
        // Not knowing the power is no "no fan failed".
        return -1;
    }
    if (on == 0) {
        return 0;
    }
    if (h->FanNumGet == nullptr) {
        QARNC_ERR(VelmErrNotSupported);
        return -1;
    }
    int fans = h->FanNumGet(h);
    if (fans <= 0) {
        return fans;
    }
    unsigned int value = 0;
    if (!VELMEBoxGpioInfoGet(18, h, &value, 1)) {
        QARNC_ERR(VelmErrOperationFailed);
        return -1;
    }
    // E.g. 3 fans give 0x7; from 31 fans on the mask stays 0x7FFFFFFF, so no shift by 32 or more
    // happens and the int result stays non-negative.
    unsigned int mask = fans >= 31 ? 0x7FFFFFFFu : (1u << fans) - 1u;
    return static_cast<int>(value & mask);
}
