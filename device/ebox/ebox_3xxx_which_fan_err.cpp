/*
 * Returns a mask of failed fans on a 3xxx unit, with bit i for fan i, OR-ing three samples so that
 * a fan flagged in any one sample counts. It returns 0 when the unit is off, the fan count itself
 * when that count is 0 or less, and -1 when the fan count, the model or a sample can't be read.
 * The caller's inputs are ignored.
 */
#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"
#include "ebox/ebox_model_table.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMEBox3xxxWhichFanErr(EBoxUnitHandle *h, unsigned int *inputs)
{
    (void)inputs;
    int result = 0;
    if (!velm_ebox::gated(h, -1, 0, &result)) {
        return result;
    }
    if (h->FanNumGet == nullptr) {
        return -1;
    }
    int fans = h->FanNumGet(h);
    if (fans <= 0) {
        return fans;
    }
    if (h->UniqueGet == nullptr) {
        return -1;
    }
    const EBox3xxxModelRow *row = EBox3xxxModelFindDisplay(h->UniqueGet(h));
    // Models with further chips read pin 6; all others, including an unknown model, read pin 1.
    int pin = row != nullptr && row->furtherChips ? 6 : 1;
    unsigned int failed = 0;
    for (int sample = 0; sample < 3; ++sample) {
        unsigned int value = 0;
        if (!VELMEBoxGpioInfoGet(pin, h, &value, 1)) {
            return -1;
        }
        int on = velm_ebox::powerState(h, &value, QARNC_HERE);
        if (on < 0) {
            // Not knowing the power is no "no fan failed".
            return -1;
        }
        // A unit found off returns 0, even if an earlier sample flagged a fan.
        if (on != 1) {
            return 0;
        }
        // Fan flags start at bit 2 of the pin value; for example, 0x14 with 3 fans marks fans 0
        // and 2.
        value >>= 2;
        for (int i = 0; i < fans && i < 32; ++i) {
            if (value & (1u << i)) {
                failed |= 1u << i;
            }
        }
        velm_ebox::pause(100000);
    }
    // On models whose row asks for it, bits 0 and 2 trade places, so a mask of 0x1 becomes 0x4.
    if (row != nullptr && row->swapFanBits02) {
        unsigned int b0 = failed & 1u;
        unsigned int b2 = (failed >> 2) & 1u;
        failed = (failed & ~0x5u) | (b0 << 2) | b2;
    }
    return static_cast<int>(failed);
}
