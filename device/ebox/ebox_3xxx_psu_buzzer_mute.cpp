/*
 * Mutes the PSU buzzer by writing bit 0x2000 low, high and low again on top of the word rebuilt
 * from the inputs. The semaphore is held across both the read and the writes.
 */
#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMEBox3xxxPsuBuzzerMute(EBoxUnitHandle *h)
{
    int result = 0;
    if (!velm_ebox::gated(h, 0, 1, &result)) {
        return result;
    }
    return velm_ebox::underSemaphore(h, false, QARNC_HERE, [&] {
        unsigned int word = 0;
        if (!VELMEBox3xxxAllInputInfoGet(h, &word)) {
            return 0;
        }
        // Every other bit keeps its rebuilt value, so no LED or fan setting changes with the
        // pulse.
        return velm_ebox::writeWords(h, {word & ~0x2000u, word | 0x2000u, word & ~0x2000u}, 10, false, QARNC_HERE);
    });
}
