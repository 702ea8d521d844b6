/*
 * Tells whether a device ID names a first-family chip: "3726" or "3826" anywhere in it counts, and
 * NULL gives 0.
 */
#include "ebox/ebox_handle.h"
#include "ebox/ebox_internal.h"

#include <cstring>

int VELMEBoxIs3xxxChip(const char *deviceId)
{
    return deviceId != nullptr && (strstr(deviceId, "3726") != nullptr || strstr(deviceId, "3826") != nullptr) ? 1
                                                                                                                : 0;
}
