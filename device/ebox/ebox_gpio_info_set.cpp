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
    if (lock && h->Wait != nullptr && !h->Wait(h)) {
        QARNC_LOG(LOG_ERR, "Wait fail");
        return 0;
    }
    int result = 1;
    if (h->WriteGpio(h, word) == 0) {
        QARNC_LOG(LOG_ERR, "Write GPIO fail");
        result = 0;
    }
    if (lock && h->Signal != nullptr && !h->Signal(h)) {
        QARNC_LOG(LOG_ERR, "Signal fail");
    }
    return result;
}
