/*
 * Reads the first line of a disk's cached model file under VELM_DISK_CACHE_DIR, keeping its
 * newline. A name with or without "/dev/" reaches the same file.
 */
#include "disk_cache.h"
#include "disk_model.h"
#include "qarnc_err.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

int VELMDiskModelCacheGet(const char *disk, char *buf, int size)
{
    if (buf == nullptr || size <= 0 || disk == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad parameter.");
        return -1;
    }
    // For example, "/dev/sata1" and "sata1" both read the sata1/model file under the cache
    // directory.
    const char *name = strncmp(disk, "/dev/", 5) == 0 ? disk + 5 : disk;
    // An empty name would read a file of the cache directory itself.
    if (name[0] == '\0') {
        QARNC_ERR(VelmErrNoSuchFile);
        QARNC_LOG(LOG_ERR, "Bad parameter.");
        return -1;
    }
    char path[4096];
    snprintf(path, sizeof(path), "%s%s/%s", VELM_DISK_CACHE_DIR, name, "model");
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to open cache file: %s", path);
        return -1;
    }
    // fgets stops at size - 1 bytes, so a long model comes back cut and without its newline.
    char *line = fgets(buf, size, fp);
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    if (line == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to read cache file: %s", path);
        return -1;
    }
    return 0;
}
