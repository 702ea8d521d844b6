#include "slot_internal.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// The "nvme" subnodes of one "m2_card" node of the card, as records.
int PositionRecords(NVMeSlotList *list, const FdtTree &tree, int position, const char *positionName)
{
    for (int sub = tree.First(position); sub >= 0; sub = tree.Next(sub)) {
        char name[32];
        if (VELMFdtNameGet(name, sizeof(name), tree.Blob(), sub) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
            continue;
        }
        if (!FdtNameIsKind(name, "nvme")) {
            continue;
        }
        char postfix[4096];
        if (VELMFdtPropertyStrGet(postfix, sizeof(postfix), tree.Blob(), sub, "pcie_postfix") != 0) {
            syslog(LOG_ERR, "%s:%d Fail to get fdt property of %s", __FILE_NAME__, __LINE__, "pcie_postfix");
            continue;
        }
        char portType[32];
        if (VELMFdtPropertyStrGet(portType, sizeof(portType), tree.Blob(), sub, "port_type") != 0) {
            syslog(LOG_ERR, "%s:%d Fail to get fdt property of %s", __FILE_NAME__, __LINE__, "port_type");
            continue;
        }
        NVMeSlot *slot = static_cast<NVMeSlot *>(calloc(1, sizeof(NVMeSlot)));
        if (slot == nullptr) {
            syslog(LOG_ERR, "%s:%d Cannot alloc for *ppnvmeslot.\n", __FILE_NAME__, __LINE__);
            return -1;
        }
        if (VELMFdtSlotNumGet(&slot->slotNumber, positionName) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to get index of %s", __FILE_NAME__, __LINE__, positionName);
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
    if (!tree.Load()) {
        syslog(LOG_ERR, "%s:%d fail to read %s", __FILE_NAME__, __LINE__, VELM_MODEL_DTB_PATH);
        return -1;
    }
    for (int node = tree.First(0); node >= 0; node = tree.Next(node)) {
        char name[32];
        if (VELMFdtNameGet(name, sizeof(name), tree.Blob(), node) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
            continue;
        }
        if (strcmp(name, cardName) != 0) {
            continue;
        }
        for (int position = tree.First(node); position >= 0; position = tree.Next(position)) {
            char positionName[32];
            if (VELMFdtNameGet(positionName, sizeof(positionName), tree.Blob(), position) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
                continue;
            }
            if (!FdtNameIsKind(positionName, "m2_card")) {
                continue;
            }
            if (PositionRecords(list, tree, position, positionName) != 0) {
                return -1;
            }
        }
    }
    return 0;
}
