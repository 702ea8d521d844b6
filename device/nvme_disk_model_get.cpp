/*
 * Gives bytes 24 to 63 of the identify data, the model number, as a string; with size 16 only the
 * first 15 bytes are kept.
 */
#include "nvme.h"
#include "nvme_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMNVMeDiskModelGet(const char *device, char *buf, int size)
{
    if (device == nullptr || buf == nullptr || size <= 0) {
        QARNC_LOG(LOG_ERR, "Incorrect parameter");
        return -1;
    }
    char data[VELM_NVME_IDENTIFY_SIZE];
    if (!NVMeIdentifyRead(device, data, QARNC_HERE)) {
        return -1;
    }
    NVMeIdentifyField(data, 24, 40, buf, size);
    return 0;
}
