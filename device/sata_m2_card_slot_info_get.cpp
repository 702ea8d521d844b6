#include "slot_internal.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

SataSlot *VELMSataM2CardSlotInfoGet(const SataBlockInfo *info, const char *device, const char *postfix)
{
    if (info == nullptr || device == nullptr || postfix == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad paramter", __FILE_NAME__, __LINE__);
        return nullptr;
    }
    int model = VELMM2AdapterCardModelGet(device);
    if (model == M2CardOnBoard || model == M2CardUnsupported) {
        syslog(LOG_ERR, "%s:%d Do not support this device", __FILE_NAME__, __LINE__);
        return nullptr;
    }
    const char *card = VELMM2AdapterCardNameGet(model);
    if (card == nullptr) {
        syslog(LOG_ERR, "%s:%d Do not support this device", __FILE_NAME__, __LINE__);
        return nullptr;
    }
    FdtTree tree;
    if (!tree.Load()) {
        syslog(LOG_ERR, "%s:%d fail to read %s", __FILE_NAME__, __LINE__, VELM_MODEL_DTB_PATH);
        return nullptr;
    }
    size_t postfixLen = strlen(postfix);
    for (int node = tree.First(0); node >= 0; node = tree.Next(node)) {
        char name[32];
        if (VELMFdtNameGet(name, sizeof(name), tree.Blob(), node) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
            continue;
        }
        if (strcmp(name, card) != 0) {
            continue;
        }
        for (int pos = tree.First(node); pos >= 0; pos = tree.Next(pos)) {
            char posName[32];
            if (VELMFdtNameGet(posName, sizeof(posName), tree.Blob(), pos) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
                continue;
            }
            if (!FdtNameIsKind(posName, "m2_card")) {
                continue;
            }
            for (int sub = tree.First(pos); sub >= 0; sub = tree.Next(sub)) {
                char subName[32];
                if (VELMFdtNameGet(subName, sizeof(subName), tree.Blob(), sub) != 0) {
                    syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
                    continue;
                }
                if (strcmp(subName, "ahci") != 0) {
                    continue;
                }
                char cardPostfix[4096];
                if (VELMFdtPropertyStrGet(cardPostfix, sizeof(cardPostfix), tree.Blob(), sub, "pcie_postfix") != 0) {
                    syslog(LOG_ERR, "%s:%d Fail to get fdt property of %s", __FILE_NAME__, __LINE__, "pcie_postfix");
                    continue;
                }
                if (strncmp(cardPostfix, postfix, postfixLen) != 0) {
                    continue;
                }
                int ataPort;
                if (VELMFdtPropertyU32Get(&ataPort, 0, tree.Blob(), sub, "ata_port") != 0) {
                    syslog(LOG_ERR, "%s:%d fail to get ata_port number", __FILE_NAME__, __LINE__);
                    continue;
                }
                if (ataPort != info->ataPortNo) {
                    continue;
                }
                int position;
                if (VELMFdtSlotNumGet(&position, posName) != 0) {
                    syslog(LOG_ERR, "%s:%d Fail to get index of %s", __FILE_NAME__, __LINE__, posName);
                    return nullptr;
                }
                SataSlot *slot = static_cast<SataSlot *>(calloc(1, sizeof(SataSlot)));
                if (slot == nullptr) {
                    syslog(LOG_ERR, "%s:%d Cannot alloc for pm2sataslot.\n", __FILE_NAME__, __LINE__);
                    return nullptr;
                }
                slot->slotNumber = position;
                slot->kind = SataSlotM2Card;
                slot->protocol = SataProtocolAhci;
                // The disk's own path, cut to what the record holds.
                size_t pathLen = strnlen(info->pciePath, sizeof(slot->ahciPcieRoot) - 1);
                memcpy(slot->ahciPcieRoot, info->pciePath, pathLen);
                slot->ataPort = ataPort;
                return slot;
            }
        }
    }
    return nullptr;
}
