/*
 * Reads "unique" through a 4096-byte buffer, and snprintf then cuts it to size bytes, always
 * NUL-terminated.
 */
#include "block_info.h"

#include <cstdio>

int VELMBlockInfoUniqueGet(const char *device, char *buf, int size)
{
    if (device == nullptr || buf == nullptr || size <= 0) {
        return -1;
    }
    char value[4096];
    if (VELMBlockInfoGet("unique", value, sizeof(value), device) != 0) {
        return -1;
    }
    snprintf(buf, static_cast<size_t>(size), "%s", value);
    return 0;
}
