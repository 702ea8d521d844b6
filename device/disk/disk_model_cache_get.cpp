#include "velm.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

int VELMDiskModelCacheGet(const char *disk, char *buf, int size)
{
    if (buf == nullptr || size <= 0 || disk == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameter.", __FILE_NAME__, __LINE__);
        return -1;
    }
    const char *name = strncmp(disk, "/dev/", 5) == 0 ? disk + 5 : disk;
    // An empty name would read a file of the cache directory itself.
    if (name[0] == '\0') {
        QARNC_ERR(VelmErrNoSuchFile);
        syslog(LOG_ERR, "%s:%d Bad parameter.", __FILE_NAME__, __LINE__);
        return -1;
    }
    char path[4096];
    snprintf(path, sizeof(path), "%s%s/%s", VELM_DISK_CACHE_DIR, name, "model");
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to open cache file: %s", __FILE_NAME__, __LINE__, path);
        return -1;
    }
    char *line = fgets(buf, size, fp);
    fclose(fp);
    if (line == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to read cache file: %s", __FILE_NAME__, __LINE__, path);
        return -1;
    }
    return 0;
}
