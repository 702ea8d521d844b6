#include "disk_internal.h"
#include "velm.h"

int VELMDiskIsMv1475Driver(const char *disk)
{
    return velm_disk::HostDriverIs(disk, "mv14xx");
}
