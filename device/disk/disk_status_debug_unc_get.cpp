/*
 * Reads the "unc" override as decimal through a 128-byte buffer.
 */
#include "disk_status_debug.h"
#include "disk_status_debug_internal.h"

int VELMDiskStatusDebugUncGet(const char *disk, int *value)
{
    return VELMDiskStatusDebugIntGet(disk, "unc", 128, 10, value);
}
