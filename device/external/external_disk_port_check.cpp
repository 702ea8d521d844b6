#include "disk/disk_action.h"
#include "external.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMExternalDiskPortCheck(const char *device)
{
    if (device == nullptr) {
        QARNC_LOG(LOG_ERR, "device path should not be NULL");
        return DiskPortUnknown;
    }
    // Only a plain "no" blocks: a check that could not be made leaves the
    // disk usable.
    if (VELMDiskCheckValid(device) == 0) {
        QARNC_LOG(LOG_INFO, "The device %s is blocked", device);
        return DiskPortBlocked;
    }
    return VELMExternalDiskPortCheckV2(device);
}
