/*
 * Reads a disk's cached attribute as one decimal int through the shared cache reader. *value
 * changes only when the parse succeeds, and a failed parse is reported as the lambda's false.
 */
#include "disk_cache.h"
#include "disk_internal.h"
#include "qarnc_err.h"

#include <cstdio>

int VELMDiskGetCacheInt(const char *disk, const char *attr, int *value)
{
    if (disk == nullptr || attr == nullptr || value == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    return velm_disk::CacheValueRead(disk, attr, QARNC_HERE, [value](FILE *fp) {
        int read = 0;
        if (fscanf(fp, "%d", &read) != 1) {
            return false;
        }
        *value = read;
        return true;
    });
}
