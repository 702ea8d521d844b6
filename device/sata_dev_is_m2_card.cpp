/*
 * 1 only when the device name contains "sata" and VELMIsPcieSlot reports 1 for it; any other case
 * gives 0, including null.
 */
#include "fdt_model.h"
#include "m2.h"
#include "qarnc_err.h"

#include <cstring>
#include <syslog.h>

int VELMSataDevIsM2Card(const char *device)
{
    if (device == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad parameter\n");
        return 0;
    }
    return strstr(device, "sata") != nullptr && VELMIsPcieSlot(device) == 1 ? 1 : 0;
}
