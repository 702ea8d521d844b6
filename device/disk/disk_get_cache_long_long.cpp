/*
 * Reads a disk's cached attribute as one decimal long long, by the same path as the int reader. A
 * failed parse leaves *value as it was and is reported as the lambda's false.
 */
#include "disk_cache.h"
#include "disk_internal.h"
#include "qarnc_err.h"

#include <cstdio>

int VELMDiskGetCacheLongLong(const char *disk, const char *attr, long long *value)
{
    if (disk == nullptr || attr == nullptr || value == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    return velm_disk::CacheValueRead(disk, attr, QARNC_HERE, [value](FILE *fp) {
        long long read = 0;
        if (fscanf(fp, "%lld", &read) != 1) {
            return false;
        }
        *value = read;
        return true;
    });
}
