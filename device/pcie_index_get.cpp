/*
 * Gives 1 with *slot set to the number of the "pcie_slot" node whose root leads the device's path,
 * else 0.
 */
#include "fdt_model.h"
#include "slot_internal.h"

#include <syslog.h>

int VELMPcieIndexGet(const char *device, int *slot)
{
    if (device == nullptr || slot == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad paramter");
        return 0;
    }
    char name[32];
    if (PcieSlotMatch(device, nullptr, name) != 1) {
        return 0;
    }
    if (VELMFdtSlotNumGet(slot, name) != 0) {
        QARNC_LOG(LOG_ERR, "Fail to get index of %s", name);
        return 0;
    }
    return 1;
}
