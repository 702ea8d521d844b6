#include "velm.h"

#include <cstring>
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
    return strcmp(value, "1") == 0 ? 1 : 0;
}
