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
        if (VELMFdtPropertyStrGet(postfix, sizeof(postfix), tree.Blob(), sub.Node(), "pcie_postfix") != 0) {
            syslog(LOG_ERR, "%s:%d Fail to get fdt property of %s", __FILE_NAME__, __LINE__, "pcie_postfix");
            continue;
        }
        char portType[32];
        if (VELMFdtPropertyStrGet(portType, sizeof(portType), tree.Blob(), sub.Node(), "port_type") != 0) {
            syslog(LOG_ERR, "%s:%d Fail to get fdt property of %s", __FILE_NAME__, __LINE__, "port_type");
            continue;
        }
        NVMeSlot *slot = static_cast<NVMeSlot *>(calloc(1, sizeof(NVMeSlot)));
        if (slot == nullptr) {
            syslog(LOG_ERR, "%s:%d Cannot alloc for *ppnvmeslot.\n", __FILE_NAME__, __LINE__);
            return -1;
        }
        if (!position.SlotNumber(&slot->slotNumber)) {
            free(slot);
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
        syslog(LOG_ERR, "%s:%d Bad paramter", __FILE_NAME__, __LINE__);
        return -1;
    }
    list->count = 0;
    list->head = nullptr;
    int model = VELMM2AdapterCardModelGet(device);
    if (model == M2CardOnBoard || model == M2CardUnsupported) {
        syslog(LOG_ERR, "%s:%d Do not support this device", __FILE_NAME__, __LINE__);
        return -1;
    }
    const char *cardName = VELMM2AdapterCardNameGet(model);
    if (cardName == nullptr) {
        syslog(LOG_ERR, "%s:%d Do not support this device", __FILE_NAME__, __LINE__);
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
