/*
 * Puts a pin into the command field; for example, pin 3 encodes as 0x180.
 */
#include "ebox/ebox_3xxx.h"
#include "ebox/ebox_host_info.h"
#include "ebox/ebox_internal.h"

unsigned int VELMEBox3xxxGpioPinEncode(EBoxUnitHandle *h, int pin)
{
    (void)h;
    return static_cast<unsigned int>(pin) << 7;
}
