#include "velm.h"

int VELMDriveBundleSSDEnum(DiskList **list)
{
    return VELMDriveBundleDiskEnum(list, DriveBundleEnumSSD);
}
