/*
 * Asks PcieSlotMatch whether a device is on a PCIe slot; NULL gives 0.
 */
#include "fdt_model.h"
#include "slot_internal.h"

#include <syslog.h>

int VELMIsPcieSlot(const char *device)
{
    if (device == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad paramter");
        return 0;
    }
    return PcieSlotMatch(device, nullptr, nullptr);
}
