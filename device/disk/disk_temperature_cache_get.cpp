/*
 * Reads a disk's temperature from the one-line file /run/velmstorage/disks/<dev>/temperature and
 * returns the first integer on it. It returns -1 when dev is null, or when the file is missing,
 * empty or does not start with a number.
 */
#include "disk_temperature.h"
#include "qarnc_err.h"
#include "qarnc_proc.h"

#include <cstdio>
#include <syslog.h>

int VELMDiskTemperatureCacheGet(const char *dev)
{
    if (dev == nullptr) {
        QARNC_LOG(LOG_ERR, "Device Path shouldn't be NULL");
        return -1;
    }
    char path[512];
    snprintf(path, sizeof(path), "/run/velmstorage/disks/%s/temperature", dev);
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        return -1;
    }
    char line[512];
    int value = -1;
    if (QARNCProcFgets(line, sizeof(line), fp) == nullptr || sscanf(line, "%d", &value) != 1) {
        value = -1;
    }
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    return value;
}
