#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

int VELMEBox3xxxIsPowerOn(EBoxUnitHandle *h, const unsigned int *inputs)
{
    if (h == nullptr) {
        return -1;
    }
    int g = velm_ebox::gate(h);
    if (g < 0) {
        return -1;
    }
    if (g == 0) {
        return 1;
    }
    unsigned int value = 0;
    if (inputs != nullptr) {
        value = *inputs;
    } else if (!VELMEBoxGpioInfoGet(4, h, &value, 1)) {
        return -1;
    }
    return (value & 0x2u) == 0 ? 1 : 0;
}
