/*
 * Fetches the controller data with the tool's --id-ctrl command; buf must hold
 * VELM_NVME_IDENTIFY_SIZE bytes, and every one must arrive.
 */
#include "nvme.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMNVMeIdentifyCtrlGet(const char *device, char *buf)
{
    if (device == nullptr || buf == nullptr) {
        QARNC_LOG(LOG_ERR, "Incorrect parameter");
        return -1;
    }
    if (VELMNVMeCmdRawBinaryGet(device, "--id-ctrl", buf, VELM_NVME_IDENTIFY_SIZE) != 0) {
        QARNC_LOG(LOG_ERR, "Get raw data from %s failed", device);
        return -1;
    }
    return 0;
}
