#include "velm.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <syslog.h>

int VELMDiskGetAttrStrFromCache(const char *disk, int attr, char *buf, int size)
{
    if (disk == nullptr || buf == nullptr || size < 1) {
        syslog(LOG_ERR, "%s:%d Invalid input argument", __FILE_NAME__, __LINE__);
        return -1;
    }
    memset(buf, 0, static_cast<size_t>(size));
    char name[32] = "";
    if (sscanf(disk, "/dev/%31s", name) != 1 || name[0] == '\0') {
        syslog(LOG_ERR, "%s:%d Failed ot parse device name from %s", __FILE_NAME__, __LINE__, disk);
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
        syslog(LOG_ERR, "%s:%d Unknown cache file type: %d", __FILE_NAME__, __LINE__, attr);
        return -1;
    }
    char path[4095];
    snprintf(path, sizeof(path), "%s%s/%s", VELM_DISK_CACHE_DIR, name, file);
    if (QARNCFileIsRegular(path) != 1) {
        return 1;
    }
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to open %s: %s", __FILE_NAME__, __LINE__, file, strerror(errno));
        return -1;
    }
    size_t n = fread(buf, 1, static_cast<size_t>(size - 1), fp);
    bool failed = n < static_cast<size_t>(size - 1) && ferror(fp) != 0;
    fclose(fp);
    buf[size - 1] = '\0';
    if (failed) {
        syslog(LOG_ERR, "%s:%d fread failed on %s", __FILE_NAME__, __LINE__, file);
        return -1;
    }
    return 0;
}
