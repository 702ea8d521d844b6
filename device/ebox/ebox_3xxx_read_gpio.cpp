/*
 * Reads a 3xxx pin by writing its encoded command to the GPIO file and then reading the value
 * back. When the handle has no encoder, the raw pin number is written instead; for example, pin 4
 * becomes 0x200 with the encoder.
 */
#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <cstdlib>

int VELMEBox3xxxReadGpio(EBoxUnitHandle *h, int pin, unsigned int *value)
{
    if (h == nullptr || pin == 0 || value == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    unsigned int cmd = h->GpioPinEncode != nullptr ? h->GpioPinEncode(h, pin) : static_cast<unsigned int>(pin);
    if (!VELMEBoxGpioFileWrite(h->gpioPath, cmd)) {
        QARNC_ERR(VelmErrOperationFailed);
        return 0;
    }
    return velm_ebox::gpioFileValue(h, value);
}
