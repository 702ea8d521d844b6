/*
 * Checks a device against the PCIe slots through PcieSlotMatch, passing postfix on; null arguments
 * give 0.
 */
#include "fdt_model.h"
#include "slot_internal.h"

#include <syslog.h>

int VELMIsDevOnPcieSlot(const char *device, char *postfix)
{
    if (device == nullptr || postfix == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad paramter");
        return 0;
    }
    return PcieSlotMatch(device, postfix, nullptr);
}
