/*
 * Turns a device's NVMe record into a place. U.2 bays report slot -1, built-in slots 0, and card
 * positions the PCIe slot index found from the controller name. On success the index is the
 * record's slotNumber. Outputs are written only on success, so -1 in *slot means a bay only with a
 * 0 return.
 */
#include "fdt_model.h"
#include "nvme.h"
#include "qarnc_err.h"

#include <cstring>
#include <syslog.h>

int VELMNVMeDevLocGet(const char *device, int *slot, int *index)
{
    if (device == nullptr || slot == nullptr || index == nullptr) {
        QARNC_LOG(LOG_ERR, "Incorrect parameter");
        return -1;
    }
    NVMeSlot record;
    memset(&record, 0, sizeof(record));
    if (VELMNVMeSlotInfoGet(device, &record) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to get slot informtion of %s", device);
        return -1;
    }
    int pcieSlot;
    switch (record.kind) {
    case NVMeSlotU2Bay:
        pcieSlot = -1;
        break;
    case NVMeSlotBuiltIn:
        pcieSlot = 0;
        break;
    case NVMeSlotM2Card: {
        char name[4096];
        // Both nvme0n1p1 and /dev/nvme0n1p1 give nvme0n1 for the slot lookup.
        if (VELMNVMeDevNameGet(device, name, sizeof(name)) != 0) {
            QARNC_LOG(LOG_ERR, "Can't get the device name");
            return -1;
        }
        if (VELMPcieIndexGet(name, &pcieSlot) != 1) {
            QARNC_LOG(LOG_ERR, "failed to get pci slot index, %s", name);
            return -1;
        }
        break;
    }
    default:
        QARNC_LOG(LOG_ERR, "Unknown PCI slot type.");
        return -1;
    }
    *slot = pcieSlot;
    *index = record.slotNumber;
    return 0;
}
