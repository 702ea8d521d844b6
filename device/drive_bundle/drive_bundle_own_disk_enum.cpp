#include "velm.h"

int VELMDriveBundleOwnDiskEnum(DiskList **list)
{
    return VELMDriveBundleDiskEnum(list, DriveBundleEnumOwn);
}
