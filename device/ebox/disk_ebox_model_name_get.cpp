#include "ebox/ebox_host_info.h"

// The disk-locating code's name for the unit name of a disk.
int VELMDiskEBoxModelNameGet(const char *disk, char *buf, int size)
{
    return VELMEBoxDiskUnitNameGet(disk, buf, size);
}
