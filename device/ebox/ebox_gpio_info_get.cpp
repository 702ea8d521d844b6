#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMEBoxGpioInfoGet(int pin, EBoxUnitHandle *h, unsigned int *value, int lock)
{
    if (pin == 0 || h == nullptr || value == nullptr) {
        return 0;
    }
    if (h->ReadGpio == nullptr) {
        // Nothing was read: a value left as it was is no pin value.
        QARNC_ERR(VelmErrNotSupported);
        return 0;
    }
    auto read = [&] { return h->ReadGpio(h, pin, value) != 0 ? 1 : 0; };
    return lock ? velm_ebox::underSemaphore(h, false, QARNC_HERE, read) : read();
}
