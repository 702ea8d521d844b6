#include "disk/disk_info.h"
#include "drive_bundle.h"

// Lists disks through VELMDriveBundleDiskEnum, keeping only bundle SSDs that are not system-slot
// SATA-DOMs.
int VELMDriveBundleSSDEnum(DiskList **list)
{
    return VELMDriveBundleDiskEnum(list, DriveBundleEnumSSD);
}
