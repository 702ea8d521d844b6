/*
 * Sends a word as "0x%x" text through the replaceable writer; the longest text, "0xffffffff", fits
 * the 16-byte buffer.
 */
#include "ebox/ebox_gpio.h"
#include "ebox/ebox_internal.h"

#include <cstdio>

int VELMEBoxGpioFileWrite(const char *path, unsigned int word)
{
    if (path == nullptr) {
        return 0;
    }
    char text[16];
    snprintf(text, sizeof(text), "0x%x", word);
    return velm_ebox::gpioWriteText(path, text) == 1 ? 1 : 0;
}
