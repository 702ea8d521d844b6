/*
 * Mutes the power-supply buzzer of a second-family unit by pulsing bit 0x20 of a word built from
 * pin 17, all under the host semaphore.
 */
#include "ebox/ebox_9705.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

int VELMEBox9705PsuBuzzerMute(EBoxUnitHandle *h)
{
    int result = 0;
    if (!velm_ebox::prelude9705(h, 0, 1, true, &result)) {
        return result;
    }
    unsigned int field = 0;
    if (!velm_ebox::pinField9705(h, 17, &field)) {
        return 0;
    }
    return velm_ebox::underSemaphore(h, true, QARNC_HERE, [&] {
        unsigned int value = 0;
        if (!VELMEBoxGpioInfoGet(17, h, &value, 0)) {
            QARNC_ERR(VelmErrOperationFailed);
            return 0;
        }
        // E.g. value 0x1A5 and field 0x02: the low byte is 0xA5, clearing 0x20 gives 0x85, and
        // adding the field gives 0x87.
        const unsigned int w = ((value & 0xFFu) & ~0x20u) | field;
        return velm_ebox::writeWords(h, {w, w | 0x20u, w}, 10, true, QARNC_HERE);
    });
}
