/*
 * Reads the "crit" override as hexadecimal through a 128-byte buffer.
 */
#include "disk_status_debug.h"
#include "disk_status_debug_internal.h"

int VELMDiskStatusDebugCritGet(const char *disk, int *value)
{
    return VELMDiskStatusDebugIntGet(disk, "crit", 128, 16, value);
}
