/*
 * Reads one pin of a second-family chip in four steps. The pin's command word is written with bits
 * 0x300 set, then written again with 0x200 cleared and 0x100 set. The file's "gpio" value is then
 * read, and finally the word with 0x300 is written again to close the sequence.
 */
#include "ebox/ebox_9705.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "ebox/ebox_model_table.h"
#include "qarnc_err.h"

#include <cstdlib>

int VELMEBox9705ReadGpio(EBoxUnitHandle *h, int pin, unsigned int *value)
{
    if (h == nullptr || pin == 0 || value == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    unsigned int cmd = h->GpioPinEncode != nullptr ? h->GpioPinEncode(h, pin) : static_cast<unsigned int>(pin);
    if (cmd == 0xFFu) {
        // No such pin: its "field" would address other lines.
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    const EBox9705ModelRow *row = EBox9705ModelFindDisplay(VELMEBox9705UniqueGet(h));
    if (!VELMEBoxGpioFileWrite(h->gpioPath, cmd | 0x300u) ||
        !VELMEBoxGpioFileWrite(h->gpioPath, (cmd & ~0x200u) | 0x100u)) {
        QARNC_ERR(VelmErrOperationFailed);
        return 0;
    }
    unsigned int v = 0;
    if (!velm_ebox::gpioFileValue(h, &v)) {
        return 0;
    }
    // Models flagged readSwapBits01 report pin 20 with bits 0 and 1 exchanged; e.g. 0b01 is
    // returned as 0b10.
    if (pin == 20 && row != nullptr && row->readSwapBits01) {
        v = (v & ~0x3u) | ((v & 1u) << 1) | ((v >> 1) & 1u);
    }
    *value = v;
    if (!VELMEBoxGpioFileWrite(h->gpioPath, cmd | 0x300u)) {
        QARNC_ERR(VelmErrOperationFailed);
        return 0;
    }
    return 1;
}
