#include "velm.h"

#include <syslog.h>

int VELMDiskInfoGet(const char *dev, DiskInfo **out)
{
    if (dev == nullptr || out == nullptr) {
        syslog(LOG_ERR, "%s:%d bad paramters", __FILE_NAME__, __LINE__);
        return -1;
    }
    int rc = VELMDiskInfoAlloc(dev, out);
    if (rc <= 0) {
        syslog(LOG_ERR, "%s:%d fail to get disk information", __FILE_NAME__, __LINE__);
        return rc;
    }
    if (!QARNCIsVirtualPlatform()) {
        (*out)->temperature = VELMDiskTemperatureGet((*out)->path);
    }
    return rc;
}
