/*
 * Tells whether a device ID contains "9705" anywhere; NULL gives 0.
 */
#include "ebox/ebox_handle.h"
#include "ebox/ebox_internal.h"

#include <cstring>

int VELMEBoxIs9705Chip(const char *deviceId)
{
    return deviceId != nullptr && strstr(deviceId, "9705") != nullptr ? 1 : 0;
}
