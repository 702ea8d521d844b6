/*
 * Writes one word through the handle's WriteGpio, optionally inside the host semaphore, and logs a
 * failed write.
 */
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMEBoxGpioInfoSet(EBoxUnitHandle *h, unsigned int word, int lock)
{
    if (h == nullptr) {
        return 0;
    }
    if (h->WriteGpio == nullptr) {
        // Nothing was written: it cannot count as done.
        QARNC_ERR(VelmErrNotSupported);
        return 0;
    }
    // Any nonzero WriteGpio result becomes 1, so callers see success only as 1 and failure as 0.
    auto write = [&] {
        if (h->WriteGpio(h, word) == 0) {
            QARNC_LOG(LOG_ERR, "Write GPIO fail");
            return 0;
        }
        return 1;
    };
    return lock ? velm_ebox::underSemaphore(h, false, QARNC_HERE, write) : write();
}
