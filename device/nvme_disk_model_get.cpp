#include "nvme.h"
#include "qarnc_err.h"

#include <cstring>
#include <syslog.h>

int VELMNVMeDiskModelGet(const char *device, char *buf, int size)
{
    if (device == nullptr || buf == nullptr || size <= 0) {
        QARNC_LOG(LOG_ERR, "Incorrect parameter");
        return -1;
    }
    char data[VELM_NVME_IDENTIFY_SIZE];
    if (VELMNVMeIdentifyCtrlGet(device, data) != 0) {
        QARNC_LOG(LOG_ERR, "Fail to identify NVMe controllor");
        return -1;
    }
    // Blanks are kept; a NUL inside the field ends it.
    size_t len = strnlen(data + 24, 40);
    if (len > static_cast<size_t>(size - 1)) {
        len = static_cast<size_t>(size - 1);
    }
    memcpy(buf, data + 24, len);
    buf[len] = '\0';
    return 0;
}
