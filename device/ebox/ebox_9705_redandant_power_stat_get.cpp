/*
 * Counts the signalling power supplies of a powered second-family unit from pin 18: bit 0x40 sets
 * flag 1 and bit 0x80 sets flag 2.
 */
#include "ebox/ebox_9705.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

int VELMEBox9705RedandantPowerStatGet(EBoxUnitHandle *h, int *flags)
{
    if (h == nullptr || flags == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    *flags = 0;
    int result = 0;
    if (!velm_ebox::prelude9705(h, -1, 255, true, &result)) {
        return result;
    }
    if (h->IsPowerOn == nullptr) {
        QARNC_ERR(VelmErrNotSupported);
        return -1;
    }
    int on = h->IsPowerOn(h, nullptr);
    // A unit that is off (0) or whose power cannot be read (negative) returns that value, with
    // *flags left at 0.
    if (on <= 0) {
        return on;
    }
    unsigned int value = 0;
    if (!VELMEBoxGpioInfoGet(18, h, &value, 1)) {
        return -1;
    }
    int count = 0;
    if (value & 0x40u) {
        *flags |= 1;
        ++count;
    }
    if (value & 0x80u) {
        *flags |= 2;
        ++count;
    }
    return count;
}
