/*
 * Reports fan speed from the low two bits of pin 20. It returns 1 when the unit is off, when power
 * or fan state can't be checked, when WhichFanErr returns anything but 0, or when pin 20 can't be
 * read.
 */
#include "ebox/ebox_9705.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

int VELMEBox9705FanspeedGet(EBoxUnitHandle *h)
{
    int result = 0;
    if (!velm_ebox::prelude9705(h, 1, 6, false, &result)) {
        return result;
    }
    if (h->IsPowerOn == nullptr) {
        QARNC_ERR(VelmErrNotSupported);
        return 1;
    }
    if (h->IsPowerOn(h, nullptr) <= 0) {
        return 1;
    }
    if (h->WhichFanErr == nullptr) {
        QARNC_ERR(VelmErrNotSupported);
        return 1;
    }
    if (h->WhichFanErr(h, nullptr) != 0) {
        return 1;
    }
    unsigned int value = 0;
    if (!VELMEBoxGpioInfoGet(20, h, &value, 1)) {
        return 1;
    }
    // This mirrors the fan control mapping: level 1 is written as 3 and reads back as speed 1, and
    // levels 6-9 are written as 0 and read back as 6.
    static const int kSpeed[] = {6, 5, 4, 1};
    return kSpeed[value & 0x3u];
}
