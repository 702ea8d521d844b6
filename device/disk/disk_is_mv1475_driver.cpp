/*
 * Reports whether the disk's SCSI host driver is "mv14xx", through HostDriverIs.
 */
#include "disk_internal.h"
#include "disk_model.h"

int VELMDiskIsMv1475Driver(const char *disk)
{
    return velm_disk::HostDriverIs(disk, "mv14xx");
}
