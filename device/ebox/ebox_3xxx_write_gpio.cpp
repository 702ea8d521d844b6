#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

int VELMEBox3xxxWriteGpio(EBoxUnitHandle *h, unsigned int word)
{
    if (h == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    // A write command is the whole output word: pin 0's field, which is 0.
    word |= h->GpioPinEncode != nullptr ? h->GpioPinEncode(h, 0) : 0u;
    if (!VELMEBoxGpioFileWrite(h->gpioPath, word)) {
        QARNC_ERR(VelmErrOperationFailed);
        return 0;
    }
    return 1;
}
