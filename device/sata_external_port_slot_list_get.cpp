#include "slot_internal.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

bool IsPortNode(const char *name)
{
    return FdtNameIsKind(name, "esata_port") || FdtNameIsKind(name, "cx4_port");
}

}  // namespace

int VELMSataExternalPortSlotListGet(SataSlot **head, int port)
{
    if (head == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad paramter", __FILE_NAME__, __LINE__);
        return -1;
    }
    FdtTree tree;
    if (!tree.Load()) {
        syslog(LOG_ERR, "%s:%d fail to read %s", __FILE_NAME__, __LINE__, VELM_MODEL_DTB_PATH);
        return -1;
    }
    SataSlot **end = head;
    while (*end != nullptr) {
        end = &(*end)->next;
    }
    int rc = -1;
    for (int node = tree.First(0); node >= 0; node = tree.Next(node)) {
        char name[32];
        if (VELMFdtNameGet(name, sizeof(name), tree.Blob(), node) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
            continue;
        }
        if (!IsPortNode(name)) {
            continue;
        }
        int number;
        if (VELMFdtSlotNumGet(&number, name) != 0) {
            return rc;
        }
        if (number != port) {
            continue;
        }
        for (int sub = tree.First(node); sub >= 0; sub = tree.Next(sub)) {
            char subName[32];
            if (VELMFdtNameGet(subName, sizeof(subName), tree.Blob(), sub) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
                continue;
            }
            if (strcmp(subName, "ahci") != 0) {
                continue;
            }
            SataSlot *slot = static_cast<SataSlot *>(calloc(1, sizeof(SataSlot)));
            if (slot == nullptr) {
                syslog(LOG_ERR, "%s:%d malloc failed", __FILE_NAME__, __LINE__);
                return -1;
            }
            slot->protocol = SataProtocolAhci;
            *end = slot;
            end = &slot->next;
            if (VELMFdtPropertyStrGet(slot->ahciPcieRoot, sizeof(slot->ahciPcieRoot), tree.Blob(), sub,
                                      "pcie_root") != 0) {
                syslog(LOG_ERR, "%s:%d Fail to get fdt property of %s", __FILE_NAME__, __LINE__, "pcie_root");
                slot->ahciPcieRoot[0] = '\0';
            }
            if (VELMFdtPropertyU32Get(&slot->ataPort, 0, tree.Blob(), sub, "ata_port") != 0) {
                syslog(LOG_ERR, "%s:%d Fail to get fdt property of %s", __FILE_NAME__, __LINE__, "ata_port");
                slot->ataPort = 0;
            }
            rc = 0;
        }
    }
    return rc;
}
