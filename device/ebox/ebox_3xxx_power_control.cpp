#include "ebox/ebox_internal.h"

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
        syslog(LOG_ERR, "%s:%d IsPowerOn is not implemented", __FILE_NAME__, __LINE__);
        return 0;
    }
    on = on != 0 ? 1 : 0;
    int state = h->IsPowerOn(h, nullptr);
    if (state < 0 || state == on) {
        return 0;
    }
    if (h->Wait != nullptr && !h->Wait(h)) {
        syslog(LOG_ERR, "%s:%d Wait fail", __FILE_NAME__, __LINE__);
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
        syslog(LOG_ERR, "%s:%d Signal fail", __FILE_NAME__, __LINE__);
    }
    return result;
}
