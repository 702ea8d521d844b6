/*
 * Does the same lookup, but names expansion units through VELMDiskEBoxModelNameGet.
 */
#include "disk_internal.h"
#include "velm.h"

int VELMDiskLocateHostModelGet(const char *disk, char *buf, int size, int wantHost)
{
    return velm_disk::LocateHost(disk, buf, size, wantHost, VELMDiskEBoxModelNameGet);
}
