/*
 * Reads one cached attribute of a disk as raw text. The DiskCache code picks the file, and the
 * disk's device name picks the directory under the cache directory.
 */
#include "disk_cache.h"
#include "qarnc_err.h"
#include "qarnc_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <syslog.h>

int VELMDiskGetAttrStrFromCache(const char *disk, int attr, char *buf, int size)
{
    if (disk == nullptr || buf == nullptr || size < 1) {
        QARNC_LOG(LOG_ERR, "Invalid input argument");
        return -1;
    }
    // Zeroing buf first means every failure, and the case with no cache file, leaves an empty
    // string.
    memset(buf, 0, static_cast<size_t>(size));
    char name[32] = "";
    // The name is what follows "/dev/", up to whitespace and at most 31 characters; a disk given
    // without "/dev/" fails.
    if (sscanf(disk, "/dev/%31s", name) != 1 || name[0] == '\0') {
        QARNC_LOG(LOG_ERR, "Failed ot parse device name from %s", disk);
        return -1;
    }
    const char *file = nullptr;
    switch (attr) {
    case DiskCacheModel:
        file = "model";
        break;
    case DiskCacheSerial:
        file = "serial";
        break;
    case DiskCacheBundleSsd:
        file = "is_bundle_ssd";
        break;
    case DiskCacheType:
        file = "type";
        break;
    default:
        QARNC_LOG(LOG_ERR, "Unknown cache file type: %d", attr);
        return -1;
    }
    char path[4095];
    snprintf(path, sizeof(path), "%s%s/%s", VELM_DISK_CACHE_DIR, name, file);
    if (QARNCFileIsRegular(path) != 1) {
        // A missing cache file returns 1 rather than -1, so callers can tell an absent value from
        // an error; buf is empty in that case.
        return 1;
    }
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to open %s: %s", file, strerror(errno));
        return -1;
    }
    // At most size - 1 bytes are read and kept raw, newline included. A short read counts as an
    // error only when ferror is set, so a file shorter than the buffer is a success.
    size_t n = fread(buf, 1, static_cast<size_t>(size - 1), fp);
    bool failed = n < static_cast<size_t>(size - 1) && ferror(fp) != 0;
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    // Thanks to the memset, the text already ends after the last byte read; this terminator covers
    // a full read. For example, size 8 and a file holding "WD\n" give "WD\n" followed by zeros.
    buf[size - 1] = '\0';
    if (failed) {
        QARNC_LOG(LOG_ERR, "fread failed on %s", file);
        return -1;
    }
    return 0;
}
