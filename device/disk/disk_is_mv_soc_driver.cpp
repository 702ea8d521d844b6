#include "disk_internal.h"
#include "velm.h"

int VELMDiskIsMvSocDriver(const char *disk)
{
    return velm_disk::HostDriverIs(disk, "mvSata");
}
