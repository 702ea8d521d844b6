/*
 * Builds a DiskInfo for one device through VELMDiskInfoAlloc and, off virtual platforms, reads its
 * temperature into it.
 */
#include "disk_info.h"
#include "disk_temperature.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMDiskInfoGet(const char *dev, DiskInfo **out)
{
    if (dev == nullptr || out == nullptr) {
        QARNC_LOG(LOG_ERR, "bad paramters");
        return -1;
    }
    int rc = VELMDiskInfoAlloc(dev, out);
    // Zero passes through as well as failures; only a positive code means *out holds a record to
    // complete.
    if (rc <= 0) {
        QARNC_LOG(LOG_ERR, "fail to get disk information");
        return rc;
    }
    if (!QARNCIsVirtualPlatform()) {
        (*out)->temperature = VELMDiskTemperatureGet((*out)->path);
    }
    return rc;
}
