#include "velm.h"

#include <cstring>
#include <syslog.h>

int VELMNVMeDiskModelGet(const char *device, char *buf, int size)
{
    if (device == nullptr || buf == nullptr || size <= 0) {
        syslog(LOG_ERR, "%s:%d Incorrect parameter", __FILE_NAME__, __LINE__);
        return -1;
    }
    char data[VELM_NVME_IDENTIFY_SIZE];
    if (VELMNVMeIdentifyCtrlGet(device, data) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to identify NVMe controllor", __FILE_NAME__, __LINE__);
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
