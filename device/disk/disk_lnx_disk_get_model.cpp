#include "velm.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

int VELMDiskLnxDiskGetModel(const char *disk, char *model, int size)
{
    if (model == nullptr || size <= 0 || disk == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters.", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (VELMNVMeCheckSupportNVMeSSD(disk) != 0) {
        // An erasing controller is not to be disturbed: its model comes from
        // the storage service's cache.
        if (VELMDiskIsSecureErasing(disk) != 0) {
            if (VELMDiskModelCacheGet(disk, model, size) != 0) {
                syslog(LOG_ERR, "%s:%d Fail to get disk model from cache: %s", __FILE_NAME__, __LINE__, disk);
                return -1;
            }
        } else if (VELMNVMeDiskModelGet(disk, model, size) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to get nvme disk model: %s", __FILE_NAME__, __LINE__, disk);
            return -1;
        }
        return 0;
    }
    const char *slash = strrchr(disk, '/');
    const char *name = slash != nullptr ? slash + 1 : disk;
    char path[256];
    snprintf(path, sizeof(path), "/sys/block/%s/device/model", name);
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to open %s", __FILE_NAME__, __LINE__, path);
        return -1;
    }
    memset(model, 0, static_cast<size_t>(size));
    char *line = fgets(model, size, fp);
    fclose(fp);
    if (line == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed get disk model", __FILE_NAME__, __LINE__);
        return -1;
    }
    char *newline = strchr(model, '\n');
    if (newline != nullptr) {
        *newline = '\0';
    }
    if (QARNCStrTrimSpace(model, nullptr) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to trim model %s.", __FILE_NAME__, __LINE__, path);
    }
    return 0;
}
