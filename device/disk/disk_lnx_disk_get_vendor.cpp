/*
 * Returns the cached vendor attribute when one exists, otherwise reads the vendor from sysfs; a
 * failure is logged at debug level with the recorded error.
 */
#include "disk_cache.h"
#include "disk_model.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMDiskLnxDiskGetVendor(const char *disk, char *vendor, int size)
{
    if (disk == nullptr || vendor == nullptr) {
        QARNC_LOG(LOG_ERR, "Invalid input parameters");
        return -1;
    }
    if (VELMDiskGetCacheString(disk, "vendor", vendor, size) == 0) {
        return 0;
    }
    if (VELMDiskVendorSysfsGet(disk, vendor, size) != 0) {
        QARNC_LOG(LOG_DEBUG, "Failed to get vendor of %s" QARNC_ERR_FMT, disk, QARNC_ERR_ARGS);
        return -1;
    }
    return 0;
}
