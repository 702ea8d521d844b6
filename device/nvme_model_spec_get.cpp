/*
 * Builds the list of NVMe places of the same kind as the one where a device sits. A device in a
 * PCIe slot gets its card's positions. One in a bay whose "protocol_type" begins with "nvme" gets
 * the U.2 bays, and any other device gets the built-in "nvme_slot" nodes. Lists follow tree order
 * and may be empty with a 0 return.
 */
#include "fdt_model.h"
#include "nvme.h"
#include "slot_internal.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// The records of the U.2 bays (kind word "internal_slot", "protocol_type"
// exactly "nvme") or of the built-in slots ("nvme_slot").
int SlotRecords(NVMeSlotList *list, const char *kindWord, int kind)
{
    FdtTree tree;
    if (!FdtTreeLoad(tree, FDT_HERE)) {
        return -1;
    }
    for (FdtChildren slotNode(tree, 0, kindWord, FdtMatch::Kind, FDT_HERE); slotNode.Next();) {
        int node = slotNode.Node();
        // Only bays are filtered by protocol, and by the exact word, so a bay marked "nvme2"
        // counts as an NVMe bay for the device yet makes no record here.
        if (kind == NVMeSlotU2Bay) {
            char protocol[32];
            if (!FdtStrProperty(tree.Blob(), node, "protocol_type", protocol, sizeof(protocol), FDT_HERE) ||
                strcmp(protocol, "nvme") != 0) {
                continue;
            }
        }
        char root[32];
        char portType[32];
        if (!FdtStrProperty(tree.Blob(), node, "pcie_root", root, sizeof(root), FDT_HERE) ||
            !FdtStrProperty(tree.Blob(), node, "port_type", portType, sizeof(portType), FDT_HERE)) {
            continue;
        }
        NVMeSlot *slot = FdtSlotRecordNew<NVMeSlot>(slotNode, "Cannot alloc for *ppnvmeslot.\n", FDT_HERE);
        if (slot == nullptr) {
            return -1;
        }
        // root holds at most 31 characters and its NUL, so copying all 32 bytes fills pciePath
        // exactly.
        memcpy(slot->pciePath, root, sizeof(slot->pciePath));
        slot->portType = VELMNVMePortTypeParse(portType);
        slot->kind = kind;
        NVMeSlotListAppend(list, slot);
    }
    return 0;
}

}  // namespace

int VELMNVMeModelSpecGet(NVMeSlotList *list, const char *device)
{
    if (list == nullptr || device == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad paramter");
        return -1;
    }
    list->count = 0;
    list->head = nullptr;
    if (VELMIsPcieSlot(device) == 1) {
        return VELMNVMeM2CardSlotSpecGet(list, device);
    }
    if (VELMNVMeIsInternalSlot(device) == 1) {
        return SlotRecords(list, "internal_slot", NVMeSlotU2Bay);
    }
    return SlotRecords(list, "nvme_slot", NVMeSlotBuiltIn);
}
