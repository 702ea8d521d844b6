/*
 * Releases a DiskInfo with free(); a null pointer is accepted and ignored.
 */
#include "disk_info.h"

#include <cstdlib>

void VELMDiskInfoFree(DiskInfo *info)
{
    free(info);
}
