/*
 * Reads the identify data once and cuts two fields from it: the serial number at bytes 4 to 23 and
 * the firmware revision at 64 to 71. A whole firmware string needs firmwareSize 9.
 */
#include "nvme.h"
#include "nvme_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMNVMeFirmAndSerialRead(const char *device, char *firmware, int firmwareSize, char *serial, int serialSize)
{
    if (device == nullptr || firmware == nullptr || serial == nullptr || firmwareSize <= 0 || serialSize <= 0) {
        QARNC_LOG(LOG_ERR, "Incorrect parameter");
        return -1;
    }
    char data[VELM_NVME_IDENTIFY_SIZE];
    if (!NVMeIdentifyRead(device, data, QARNC_HERE)) {
        return -1;
    }
    NVMeIdentifyField(data, 4, 20, serial, serialSize);
    NVMeIdentifyField(data, 64, 8, firmware, firmwareSize);
    return 0;
}
