/*
 * Reads the "perc_used" override as decimal through a 4096-byte buffer.
 */
#include "disk_status_debug.h"
#include "disk_status_debug_internal.h"

int VELMDiskStatusDebugPercUsedGet(const char *disk, int *value)
{
    return VELMDiskStatusDebugIntGet(disk, "perc_used", 4096, 10, value);
}
