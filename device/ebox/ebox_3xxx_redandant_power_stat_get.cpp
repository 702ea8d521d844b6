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
    int g = velm_ebox::gate(h);
    if (g <= 0) {
        return g == 0 ? 255 : -1;
    }
    unsigned int value = 0;
    if (!VELMEBoxGpioInfoGet(4, h, &value, 1)) {
        return -1;
    }
    if (h->IsPowerOn == nullptr) {
        QARNC_LOG(LOG_ERR, "IsPowerOn is not implemented");
        return -1;
    }
    if (h->IsPowerOn(h, &value) == -1) {
        return -1;
    }
    int count = 0;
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
