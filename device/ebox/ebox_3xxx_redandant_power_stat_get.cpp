/*
 * Counts the redundant power supplies from bits 0x20 and 0x40 of pin 4 and reports them as flags 1
 * and 2.
 */
#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMEBox3xxxRedandantPowerStatGet(EBoxUnitHandle *h, int *flags)
{
    if (h == nullptr || flags == nullptr) {
        return -1;
    }
    *flags = 0;
    int result = 0;
    if (!velm_ebox::gated(h, -1, 255, &result)) {
        return result;
    }
    unsigned int value = 0;
    // An unreadable pin or an unknown power state gives -1, with flags left at 0.
    if (!VELMEBoxGpioInfoGet(4, h, &value, 1) || velm_ebox::powerState(h, &value, QARNC_HERE) == -1) {
        return -1;
    }
    int count = 0;
    // Example: a value of 0x60 gives flags 3 and a count of 2.
    if (value & 0x20u) {
        *flags |= 1;
        ++count;
    }
    if (value & 0x40u) {
        *flags |= 2;
        ++count;
    }
    return count;
}
