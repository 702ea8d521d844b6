#include "disk/disk_compatibility.h"
#include "disk/disk_model.h"
#include "drive_bundle.h"
#include "qarnc_err.h"

#include <syslog.h>

// Counts a disk as a bundle SSD only if it is an SSD, its compatibility check gives
// DiskCompatSupport, and its model has a bundle configuration.
int VELMSsdBundleIsBundleSsdFromDB(const char *disk)
{
    if (disk == nullptr) {
        QARNC_LOG(LOG_ERR, "Invalide input parameters");
        return -1;
    }
    int ssd = VELMDiskIsSSD(disk);
    if (ssd < 0) {
        QARNC_LOG(LOG_ERR, "Failed to check if %s is ssd", disk);
        return -1;
    }
    if (ssd == 0 || VELMDiskCompatibilityGet(disk, 1) != DiskCompatSupport) {
        return 0;
    }
    DriveBundleModelConf *conf = nullptr;
    int rc = VELMDriveBundleModelConfGet(disk, &conf);
    // The configuration is freed at once because only the return code is used; freeing a null conf
    // does nothing.
    VELMDriveBundleModelConfFree(&conf);
    if (rc < 0) {
        QARNC_LOG(LOG_ERR, "Failed to get model conf for %s", disk);
        return -1;
    }
    // A model that is not listed (2), or is listed but not a bundle (1), answers 0.
    return rc == 0 ? 1 : 0;
}
