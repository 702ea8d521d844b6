/*
 * Reads the "gpio" text through the replaceable reader and counts an empty result as a failure.
 */
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_internal.h"

int VELMEBoxGpioFileRead(const char *path, char *value, int size)
{
    if (path == nullptr || value == nullptr || size < 1) {
        return 0;
    }
    value[0] = '\0';
    return velm_ebox::gpioReadText(path, value, size) == 1 && value[0] != '\0' ? 1 : 0;
}
