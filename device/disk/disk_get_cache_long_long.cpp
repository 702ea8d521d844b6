#include "disk_cache.h"
#include "qarnc_err.h"

#include <cstdio>

int VELMDiskGetCacheLongLong(const char *disk, const char *attr, long long *value)
{
    if (disk == nullptr || attr == nullptr || value == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    FILE *fp = VELMDiskGetCacheFile(disk, attr);
    if (fp == nullptr) {
        QARNC_ERR(QARNCErrGet());
        return -1;
    }
    long long read = 0;
    int rc = fscanf(fp, "%lld", &read);
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    if (rc != 1) {
        QARNC_ERR(VelmErrReadFailed);
        return -1;
    }
    *value = read;
    return 0;
}
