#include "velm.h"

#include <syslog.h>

int VELMDiskLnxDiskGetVendor(const char *disk, char *vendor, int size)
{
    if (disk == nullptr || vendor == nullptr) {
        syslog(LOG_ERR, "%s:%d Invalid input parameters", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (VELMDiskGetCacheString(disk, "vendor", vendor, size) == 0) {
        return 0;
    }
    if (VELMDiskVendorSysfsGet(disk, vendor, size) != 0) {
        syslog(LOG_DEBUG, "%s:%d Failed to get vendor of %s" QARNC_ERR_FMT, __FILE_NAME__, __LINE__, disk,
               QARNC_ERR_ARGS);
        return -1;
    }
    return 0;
}
