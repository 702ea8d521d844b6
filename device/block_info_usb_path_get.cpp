/*
 * Copies "usb_path", at most 31 bytes plus NUL, into buf on success; on failure buf stays
 * untouched.
 */
#include "block_info.h"
#include "usb.h"

#include <cstring>

void VELMBlockInfoUsbPathGet(char *buf, const char *device)
{
    if (buf == nullptr || device == nullptr) {
        return;
    }
    char value[32];
    if (VELMBlockInfoGet("usb_path", value, sizeof(value), device) == 0) {
        memcpy(buf, value, strlen(value) + 1);
    }
}
