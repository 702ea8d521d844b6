/*
 * Reports power as on when bit 1 of pin 4 is clear, using the caller's sample or a fresh read; a
 * failed read gives -1.
 */
#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBox3xxxIsPowerOn(EBoxUnitHandle *h, const unsigned int *inputs)
{
    int result = 0;
    if (!velm_ebox::gated(h, -1, 1, &result)) {
        return result;
    }
    unsigned int value = 0;
    if (inputs != nullptr) {
        value = *inputs;
    } else if (!VELMEBoxGpioInfoGet(4, h, &value, 1)) {
        return -1;
    }
    // For example, a value of 0x2 gives 0 and 0x1 gives 1.
    return (value & 0x2u) == 0 ? 1 : 0;
}
