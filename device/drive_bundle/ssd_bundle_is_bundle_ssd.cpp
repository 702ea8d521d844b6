#include "velm.h"

#include <cstdlib>
#include <syslog.h>

int VELMSsdBundleIsBundleSsd(const char *disk)
{
    if (disk == nullptr) {
        syslog(LOG_ERR, "%s:%d Invalid input parameters", __FILE_NAME__, __LINE__);
        return -1;
    }
    char value[32] = "";
    int rc = VELMDiskGetAttrStrFromCache(disk, DiskCacheBundleSsd, value, sizeof(value));
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get is bundle ssd from cache", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (rc == 1) {
        return VELMSsdBundleIsBundleSsdFromDB(disk);
    }
    QARNCStrTrim(value, nullptr, nullptr);
    char *end = nullptr;
    long number = strtol(value, &end, 10);
    return (end != value && *end == '\0' && number == 1) ? 1 : 0;
}
