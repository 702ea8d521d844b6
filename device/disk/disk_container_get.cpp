#include "velm.h"

#include <syslog.h>

int VELMDiskContainerGet(const char *dev, int *container)
{
    if (dev == nullptr || container == nullptr) {
        syslog(LOG_ERR, "%s:%d bad paramters", __FILE_NAME__, __LINE__);
        return -1;
    }
    return VELMDiskPortToContainer(VELMExternalDiskPortCheck(dev), container);
}
