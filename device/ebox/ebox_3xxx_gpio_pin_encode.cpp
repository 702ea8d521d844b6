#include "ebox/ebox_internal.h"

unsigned int VELMEBox3xxxGpioPinEncode(EBoxUnitHandle *h, int pin)
{
    (void)h;
    return static_cast<unsigned int>(pin) << 7;
}
