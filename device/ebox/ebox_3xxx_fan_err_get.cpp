/*
 * Returns 1 as soon as pin 4's low two bits read 01, 0 when three tries with a pause between them
 * all miss, and -1 when the pin can't be read.
 */
#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBox3xxxFanErrGet(EBoxUnitHandle *h, unsigned int *inputs)
{
    int result = 0;
    if (!velm_ebox::gated(h, -1, 0, &result)) {
        return result;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        unsigned int value = 0;
        // A value passed in by the caller is tested on every try, so it can only add delay before
        // a 0.
        if (inputs != nullptr) {
            value = *inputs;
        } else if (!VELMEBoxGpioInfoGet(4, h, &value, 1)) {
            // An unread pin is no "no fan failed", in any try.
            return -1;
        }
        if ((value & 0x3u) == 0x1u) {
            return 1;
        }
        velm_ebox::pause(100000);
    }
    return 0;
}
