#include "nvme.h"
#include "qarnc_err.h"

#include <syslog.h>

// The composite temperature: bytes 1-2 of the health log, little-endian,
// in kelvins.
int VELMNVMeTemperatureGet(const char *device)
{
    unsigned char log[VELM_NVME_SMART_LOG_SIZE];
    if (VELMNVMeCmdRawBinaryGet(device, "smart-log", reinterpret_cast<char *>(log), sizeof(log)) != 0) {
        QARNC_LOG(LOG_ERR, "Can't get the smart-log raw binary");
        return -1;
    }
    return log[2] * 256 + log[1] - 0x111;
}
