#include "velm.h"

#include <syslog.h>

int VELMSsdBundleIsBundleSsdFromDB(const char *disk)
{
    if (disk == nullptr) {
        syslog(LOG_ERR, "%s:%d Invalide input parameters", __FILE_NAME__, __LINE__);
        return -1;
    }
    int ssd = VELMDiskIsSSD(disk);
    if (ssd < 0) {
        syslog(LOG_ERR, "%s:%d Failed to check if %s is ssd", __FILE_NAME__, __LINE__, disk);
        return -1;
    }
    if (ssd == 0 || VELMDiskCompatibilityGet(disk, 1) != DiskCompatSupport) {
        return 0;
    }
    DriveBundleModelConf *conf = nullptr;
    int rc = VELMDriveBundleModelConfGet(disk, &conf);
    VELMDriveBundleModelConfFree(&conf);
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get model conf for %s", __FILE_NAME__, __LINE__, disk);
        return -1;
    }
    return rc == 0 ? 1 : 0;
}
