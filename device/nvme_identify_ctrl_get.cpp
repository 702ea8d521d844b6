#include "velm.h"

#include <syslog.h>

int VELMNVMeIdentifyCtrlGet(const char *device, char *buf)
{
    if (device == nullptr || buf == nullptr) {
        syslog(LOG_ERR, "%s:%d Incorrect parameter", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (VELMNVMeCmdRawBinaryGet(device, "--id-ctrl", buf, VELM_NVME_IDENTIFY_SIZE) != 0) {
        syslog(LOG_ERR, "%s:%d Get raw data from %s failed", __FILE_NAME__, __LINE__, device);
        return -1;
    }
    return 0;
}
