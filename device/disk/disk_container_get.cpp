/*
 * Maps a device to its DiskContainer bit by first finding which port type it sits on: 0 with
 * *container set, otherwise -1.
 */
#include "disk_info.h"
#include "external/external.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMDiskContainerGet(const char *dev, int *container)
{
    if (dev == nullptr || container == nullptr) {
        QARNC_LOG(LOG_ERR, "bad paramters");
        return -1;
    }
    return VELMDiskPortToContainer(VELMExternalDiskPortCheck(dev), container);
}
