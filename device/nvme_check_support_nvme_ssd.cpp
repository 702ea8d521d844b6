/*
 * Gives 1 only when the model supports NVMe and the name contains "nvme", as /dev/nvme0n1 does;
 * otherwise, null included, 0.
 */
#include "nvme.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"

#include <cstring>
#include <syslog.h>

int VELMNVMeCheckSupportNVMeSSD(const char *device)
{
    if (device == nullptr) {
        QARNC_LOG(LOG_ERR, "Incorrect parameter");
        return 0;
    }
    if (QARNCSupportNvme() != 1) {
        return 0;
    }
    return strstr(device, "nvme") != nullptr ? 1 : 0;
}
