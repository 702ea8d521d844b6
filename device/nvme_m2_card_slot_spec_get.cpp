/*
 * Lists the NVMe positions of the adapter card that holds a device. The card model found from the
 * device gives a card name, and every root node with exactly that name is walked. Each of its
 * "m2_card" position nodes adds one record per "nvme" subnode that has both "pcie_postfix" and
 * "port_type". Records are appended in tree order. A failed allocation stops with -1 and leaves
 * the records made so far in the list.
 */
#include "fdt_model.h"
#include "m2.h"
#include "nvme.h"
#include "slot_internal.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// The "nvme" subnodes of one "m2_card" node of the card, as records.
int PositionRecords(NVMeSlotList *list, const FdtTree &tree, const FdtChildren &position)
{
    for (FdtChildren sub(tree, position.Node(), "nvme", FdtMatch::Kind, FDT_HERE); sub.Next();) {
        char postfix[4096];
        char portType[32];
        if (!FdtStrProperty(tree.Blob(), sub.Node(), "pcie_postfix", postfix, sizeof(postfix), FDT_HERE) ||
            !FdtStrProperty(tree.Blob(), sub.Node(), "port_type", portType, sizeof(portType), FDT_HERE)) {
            // A subnode missing either property is passed over and is not treated as an error.
            continue;
        }
        // The record is made from the position node, not from the nvme subnode.
        NVMeSlot *slot = FdtSlotRecordNew<NVMeSlot>(position, "Cannot alloc for *ppnvmeslot.\n", FDT_HERE);
        if (slot == nullptr) {
            return -1;
        }
        // A longer tail is kept by its first 31 characters, which the lookup
        // still finds inside the device's path.
        size_t len = strnlen(postfix, sizeof(slot->pciePath) - 1);
        memcpy(slot->pciePath, postfix, len);
        slot->pciePath[len] = '\0';
        slot->portType = VELMNVMePortTypeParse(portType);
        slot->kind = NVMeSlotM2Card;
        NVMeSlotListAppend(list, slot);
    }
    return 0;
}

}  // namespace

int VELMNVMeM2CardSlotSpecGet(NVMeSlotList *list, const char *device)
{
    if (list == nullptr || device == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad paramter");
        return -1;
    }
    // The list is emptied before any other check, so it is in a known state after every return.
    list->count = 0;
    list->head = nullptr;
    int model = VELMM2AdapterCardModelGet(device);
    if (model == M2CardOnBoard || model == M2CardUnsupported) {
        QARNC_LOG(LOG_ERR, "Do not support this device");
        return -1;
    }
    const char *cardName = VELMM2AdapterCardNameGet(model);
    if (cardName == nullptr) {
        QARNC_LOG(LOG_ERR, "Do not support this device");
        return -1;
    }
    FdtTree tree;
    if (!FdtTreeLoad(tree, FDT_HERE)) {
        return -1;
    }
    for (FdtChildren card(tree, 0, cardName, FdtMatch::Exact, FDT_HERE); card.Next();) {
        for (FdtChildren position(tree, card.Node(), "m2_card", FdtMatch::Kind, FDT_HERE); position.Next();) {
            if (PositionRecords(list, tree, position) != 0) {
                return -1;
            }
        }
    }
    return 0;
}
