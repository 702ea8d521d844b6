#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMEBox3xxxFanspeedGet(EBoxUnitHandle *h)
{
    if (h == nullptr) {
        return 1;
    }
    int g = velm_ebox::gate(h);
    if (g <= 0) {
        return g == 0 ? 6 : 1;
    }
    unsigned int value = 0;
    if (!VELMEBoxGpioInfoGet(4, h, &value, 1)) {
        return 1;
    }
    if (h->IsPowerOn == nullptr) {
        QARNC_LOG(LOG_ERR, "IsPowerOn is not implemented");
        return 1;
    }
    if (h->IsPowerOn(h, &value) != 1) {
        return 1;
    }
    if (value & 0x1u) {
        return 1;
    }
    return (value & 0x8u) ? 4 : 6;
}
