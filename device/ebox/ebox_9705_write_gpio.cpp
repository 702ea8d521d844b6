/*
 * Writes a word to a second-family chip's GPIO file as three writes: with bits 0x300 set, then
 * with 0x100 cleared, then with 0x300 again. It stops at the first failed write.
 */
#include "ebox/ebox_9705.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "ebox/ebox_model_table.h"
#include "qarnc_err.h"

int VELMEBox9705WriteGpio(EBoxUnitHandle *h, unsigned int word)
{
    if (h == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    unsigned int field20 = h->GpioPinEncode != nullptr ? h->GpioPinEncode(h, 20) : VELMEBox9705GpioPinEncode(h, 20);
    const EBox9705ModelRow *row = EBox9705ModelFindDisplay(VELMEBox9705UniqueGet(h));
    // Models flagged writeSwapBits23 exchange bits 2 and 3 when the word shares bits with pin 20's
    // field; e.g. 0x4 becomes 0x8.
    if (row != nullptr && row->writeSwapBits23 && field20 != 0xFFu && (word & field20) != 0) {
        unsigned int b2 = (word >> 2) & 1u;
        unsigned int b3 = (word >> 3) & 1u;
        word = (word & ~0xCu) | (b2 << 3) | (b3 << 2);
    }
    const unsigned int x = word | 0x300u;
    const unsigned int seq[] = {x, x & ~0x100u, x};
    for (unsigned int w : seq) {
        if (!VELMEBoxGpioFileWrite(h->gpioPath, w)) {
            QARNC_ERR(VelmErrOperationFailed);
            return 0;
        }
    }
    return 1;
}
