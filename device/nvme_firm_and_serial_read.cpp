#include "nvme.h"
#include "qarnc_err.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

namespace {

// A field of the identify data as a string: blanks kept, a NUL ends it.
void copyField(const char *data, int offset, int length, char *out, int size)
{
    size_t len = strnlen(data + offset, static_cast<size_t>(length));
    if (len > static_cast<size_t>(size - 1)) {
        len = static_cast<size_t>(size - 1);
    }
    memcpy(out, data + offset, len);
    out[len] = '\0';
}

}  // namespace

int VELMNVMeFirmAndSerialRead(const char *device, char *firmware, int firmwareSize, char *serial, int serialSize)
{
    if (device == nullptr || firmware == nullptr || serial == nullptr || firmwareSize <= 0 || serialSize <= 0) {
        QARNC_LOG(LOG_ERR, "Incorrect parameter");
        return -1;
    }
    char data[VELM_NVME_IDENTIFY_SIZE];
    if (VELMNVMeIdentifyCtrlGet(device, data) != 0) {
        QARNC_LOG(LOG_ERR, "Fail to identify NVMe controllor");
        return -1;
    }
    copyField(data, 4, 20, serial, serialSize);
    copyField(data, 64, 8, firmware, firmwareSize);
    return 0;
}
