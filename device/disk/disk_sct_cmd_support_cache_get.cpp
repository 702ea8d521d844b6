/*
 * Reads a disk's cached SCT support number from the disk's own file under /run/velmstorage/disks.
 */
#include "disk_temperature.h"
#include "qarnc_err.h"

#include <cstdio>

int VELMDiskSctCmdSupportCacheGet(const char *disk)
{
    if (disk == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    char name[256] = "";
    // Only a path that starts with "/dev/" yields a name. Otherwise name stays empty and the file
    // looked for is "sct_cmd_support" directly under the disks directory.
    sscanf(disk, "/dev/%255s", name);
    char path[256];
    snprintf(path, sizeof(path), "/run/velmstorage/disks/%s/sct_cmd_support", name);
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        QARNC_ERR(VelmErrOpenFailed);
        return 0;
    }
    int value = 0;
    int got = fscanf(fp, "%d", &value);
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    if (got != 1) {
        QARNC_ERR(VelmErrReadFailed);
        return 0;
    }
    // Any number that was read is returned as it is, not only 0 or 1.
    return value;
}
