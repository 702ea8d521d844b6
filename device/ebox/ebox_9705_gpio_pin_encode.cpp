/*
 * Encodes pins 16-30 as (pin - 16) << 10, so pin 20 becomes 0x1000; any other pin gives 0xFF.
 */
#include "ebox/ebox_9705.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

unsigned int VELMEBox9705GpioPinEncode(EBoxUnitHandle *h, int pin)
{
    (void)h;
    if (pin < 16 || pin > 30) {
        return 0xFFu;
    }
    return static_cast<unsigned int>(pin - 16) << 10;
}
