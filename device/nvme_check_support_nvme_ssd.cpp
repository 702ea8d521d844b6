#include "velm.h"

#include <cstring>
#include <syslog.h>

int VELMNVMeCheckSupportNVMeSSD(const char *device)
{
    if (device == nullptr) {
        syslog(LOG_ERR, "%s:%d Incorrect parameter", __FILE_NAME__, __LINE__);
        return 0;
    }
    if (QARNCSupportNvme() != 1) {
        return 0;
    }
    return strstr(device, "nvme") != nullptr ? 1 : 0;
}
