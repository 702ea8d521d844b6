#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMEBox3xxxPowerControl(EBoxUnitHandle *h, int on)
{
    if (h == nullptr) {
        return 0;
    }
    int g = velm_ebox::gate(h);
    if (g <= 0) {
        return g == 0 ? 1 : 0;
    }
    if (h->IsPowerOn == nullptr) {
        QARNC_LOG(LOG_ERR, "IsPowerOn is not implemented");
        return 0;
    }
    on = on != 0 ? 1 : 0;
    int state = h->IsPowerOn(h, nullptr);
    if (state < 0 || state == on) {
        return 0;
    }
    if (h->Wait != nullptr && !h->Wait(h)) {
        QARNC_LOG(LOG_ERR, "Wait fail");
        return 0;
    }
    int result = 0;
    // The pulse toggles the power: look again under the semaphore, since
    // another process may have switched the unit meanwhile.
    unsigned int pin4 = 0;
    if (VELMEBoxGpioInfoGet(4, h, &pin4, 0) && ((pin4 & 0x2u) == 0 ? 1 : 0) != on) {
        if (VELMEBoxGpioInfoSet(h, 0x40u, 0)) {
            velm_ebox::pause(VELMEBoxPulseHoldUs(on));
            result = VELMEBoxGpioInfoSet(h, 0u, 0) ? 1 : 0;
        }
    }
    if (h->Signal != nullptr && !h->Signal(h)) {
        QARNC_LOG(LOG_ERR, "Signal fail");
    }
    return result;
}
