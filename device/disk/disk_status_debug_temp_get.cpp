/*
 * Reads the "temp" override as decimal through a 128-byte buffer.
 */
#include "disk_status_debug.h"
#include "disk_status_debug_internal.h"

int VELMDiskStatusDebugTempGet(const char *disk, int *value)
{
    return VELMDiskStatusDebugIntGet(disk, "temp", 128, 10, value);
}
