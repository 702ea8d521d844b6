#include "velm.h"

#include <syslog.h>

int VELMExternalDiskPortCheck(const char *device)
{
    if (device == nullptr) {
        syslog(LOG_ERR, "%s:%d device path should not be NULL", __FILE_NAME__, __LINE__);
        return DiskPortUnknown;
    }
    // Only a plain "no" blocks: a check that could not be made leaves the
    // disk usable.
    if (VELMDiskCheckValid(device) == 0) {
        syslog(LOG_INFO, "%s:%d The device %s is blocked", __FILE_NAME__, __LINE__, device);
        return DiskPortBlocked;
    }
    return VELMExternalDiskPortCheckV2(device);
}
