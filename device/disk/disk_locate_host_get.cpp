/*
 * Names the unit holding a disk, using VELMDiskEBoxNameGet for expansion units.
 */
#include "disk_internal.h"
#include "disk_model.h"
#include "ebox/ebox_host_info.h"

int VELMDiskLocateHostGet(const char *disk, char *buf, int size, int wantHost)
{
    return velm_disk::LocateHost(disk, buf, size, wantHost, VELMDiskEBoxNameGet);
}
