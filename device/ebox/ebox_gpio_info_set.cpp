#include "ebox/ebox_internal.h"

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
        syslog(LOG_ERR, "%s:%d Wait fail", __FILE_NAME__, __LINE__);
        return 0;
    }
    int result = 1;
    if (h->WriteGpio(h, word) == 0) {
        syslog(LOG_ERR, "%s:%d Write GPIO fail", __FILE_NAME__, __LINE__);
        result = 0;
    }
    if (lock && h->Signal != nullptr && !h->Signal(h)) {
        syslog(LOG_ERR, "%s:%d Signal fail", __FILE_NAME__, __LINE__);
    }
    return result;
}
