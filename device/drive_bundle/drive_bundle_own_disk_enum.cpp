/*
 * Lists disks through VELMDriveBundleDiskEnum, keeping only own-brand disks that are not
 * system-slot SATA-DOMs.
 */
#include "disk/disk_info.h"
#include "drive_bundle.h"

int VELMDriveBundleOwnDiskEnum(DiskList **list)
{
    return VELMDriveBundleDiskEnum(list, DriveBundleEnumOwn);
}
