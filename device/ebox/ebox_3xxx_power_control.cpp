#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMEBox3xxxPowerControl(EBoxUnitHandle *h, int on)
{
    int result = 0;
    if (!velm_ebox::gated(h, 0, 1, &result)) {
        return result;
    }
    on = on != 0 ? 1 : 0;
    int state = velm_ebox::powerState(h, nullptr, QARNC_HERE);
    if (state < 0 || state == on) {
        return 0;
    }
    return velm_ebox::underSemaphore(h, false, QARNC_HERE, [&] {
        // The pulse toggles the power: look again under the semaphore, since
        // another process may have switched the unit meanwhile.
        unsigned int pin4 = 0;
        if (!VELMEBoxGpioInfoGet(4, h, &pin4, 0) || ((pin4 & 0x2u) == 0 ? 1 : 0) == on) {
            return 0;
        }
        return velm_ebox::writeWords(h, {0x40u, 0u}, VELMEBoxPulseHoldUs(on), false, QARNC_HERE);
    });
}
