/*
 * Reports whether the disk's SCSI host driver is "mvSata", through HostDriverIs.
 */
#include "disk_internal.h"
#include "disk_model.h"

int VELMDiskIsMvSocDriver(const char *disk)
{
    return velm_disk::HostDriverIs(disk, "mvSata");
}
