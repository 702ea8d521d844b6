/*
 * Locates a SATA device. The PCIe slot number comes from the slot whose root leads its path, and
 * the index from its SATA slot record. *index is written only when both lookups succeed.
 */
#include "fdt_model.h"
#include "m2.h"
#include "sata.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMM2SataDevLocGet(const char *device, int *slot, int *index)
{
    if (device == nullptr || slot == nullptr || index == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad parameter\n");
        return -1;
    }
    if (VELMPcieIndexGet(device, slot) != 1) {
        QARNC_LOG(LOG_ERR, "failed to get pci slot index, %s", device);
        return -1;
    }
    SataSlot record = {};
    if (VELMSataSlotInfoGet(device, &record) != 0) {
        QARNC_LOG(LOG_ERR, "failed to get block info, %s", device);
        return -1;
    }
    *index = record.slotNumber;
    return 0;
}
