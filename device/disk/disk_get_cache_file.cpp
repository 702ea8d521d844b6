/*
 * Opens the cache file of one attribute of a disk for reading, in a directory named after the
 * device. Every failure gives null and records an error code.
 */
#include "disk_cache.h"
#include "qarnc_err.h"
#include "qarnc_file.h"

#include <cstdio>

FILE *VELMDiskGetCacheFile(const char *disk, const char *attr)
{
    if (disk == nullptr || attr == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return nullptr;
    }
    char name[32] = "";
    // No device name: "disks//<attr>" would read a file of the directory
    // itself as the disk's.
    if (sscanf(disk, "/dev/%31s", name) != 1 || name[0] == '\0') {
        QARNC_ERR(VelmErrNoSuchFile);
        return nullptr;
    }
    char path[1024];
    snprintf(path, sizeof(path), "%s/%s/%s", VELM_DISK_CACHE_DIR, name, attr);
    // Only something QARNCFileIsRegular accepts is opened; a missing file, a directory or any
    // other kind is reported as no such file.
    if (QARNCFileIsRegular(path) != 1) {
        QARNC_ERR(VelmErrNoSuchFile);
        return nullptr;
    }
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        QARNC_ERR(VelmErrOpenFailed);
        return nullptr;
    }
    return fp;
}
