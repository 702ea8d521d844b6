/*
 * Gets a disk's location by passing straight to VELMDiskPathParse.
 */
#include "disk_info.h"

int VELMDiskPathLocationGet(const char *dev, DiskLocation *loc)
{
    return VELMDiskPathParse(dev, loc);
}
