#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_9705.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

// Switches a 9705 unit on or off by writing pin 20's field with bit 0x10 and then the field alone,
// with VELMEBoxPulseHoldUs between the two writes. The power is checked first through IsPowerOn
// and again on pin 18 under the unit semaphore. A unit already in the wanted state returns 0
// without a pulse.
int VELMEBox9705PowerControl(EBoxUnitHandle *h, int on)
{
    int result = 0;
    if (!velm_ebox::prelude9705(h, 0, 1, true, &result)) {
        return result;
    }
    if (h->IsPowerOn == nullptr) {
        QARNC_ERR(VelmErrNotSupported);
        return 0;
    }
    on = on != 0 ? 1 : 0;
    int state = h->IsPowerOn(h, nullptr);
    if (state < 0) {
        QARNC_ERR(VelmErrOperationFailed);
        return 0;
    }
    // Already being in the wanted state returns 0, the same value as a failure.
    if (state == on) {
        return 0;
    }
    unsigned int field = 0;
    if (!velm_ebox::pinField9705(h, 20, &field)) {
        return 0;
    }
    return velm_ebox::underSemaphore(h, true, QARNC_HERE, [&] {
        // The pulse toggles the power: look again under the semaphore, since
        // another process may have switched the unit meanwhile.
        unsigned int pin18 = 0;
        if (!VELMEBoxGpioInfoGet(18, h, &pin18, 0)) {
            QARNC_ERR(VelmErrOperationFailed);
            return 0;
        }
        // Pin 18's bit 5 is the bit IsPowerOn reads; for example, 0x20 with on set to 1 means no
        // pulse is sent.
        if (static_cast<int>((pin18 >> 5) & 1u) == on) {
            return 0;
        }
        return velm_ebox::writeWords(h, {field | 0x10u, field}, VELMEBoxPulseHoldUs(on), true, QARNC_HERE);
    });
}
