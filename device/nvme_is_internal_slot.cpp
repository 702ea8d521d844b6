#include "slot_internal.h"

#include <cstring>
#include <syslog.h>

// Any "protocol_type" beginning with "nvme" makes the bay an NVMe bay here;
// the list of U.2 records takes only the exact word.
int VELMNVMeIsInternalSlot(const char *device)
{
    if (device == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad paramter", __FILE_NAME__, __LINE__);
        return 0;
    }
    char pciePath[4096];
    if (VELMBlockInfoGet("pciepath", pciePath, sizeof(pciePath), device) != 0) {
        return 0;
    }
    FdtTree tree;
    if (!tree.Load()) {
        syslog(LOG_ERR, "%s:%d fail to read %s", __FILE_NAME__, __LINE__, VELM_MODEL_DTB_PATH);
        return 0;
    }
    for (int node = tree.First(0); node >= 0; node = tree.Next(node)) {
        char name[32];
        if (VELMFdtNameGet(name, sizeof(name), tree.Blob(), node) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
            continue;
        }
        if (!FdtNameIsKind(name, "internal_slot")) {
            continue;
        }
        char protocol[32];
        if (VELMFdtPropertyStrGet(protocol, sizeof(protocol), tree.Blob(), node, "protocol_type") != 0) {
            syslog(LOG_ERR, "%s:%d Fail to get fdt property of %s", __FILE_NAME__, __LINE__, "protocol_type");
            continue;
        }
        if (strncmp(protocol, "nvme", 4) != 0) {
            continue;
        }
        char root[4096];
        if (VELMFdtPropertyStrGet(root, sizeof(root), tree.Blob(), node, "pcie_root") != 0) {
            syslog(LOG_ERR, "%s:%d Fail to get fdt property of %s", __FILE_NAME__, __LINE__, "pcie_root");
            continue;
        }
        if (strncmp(pciePath, root, strlen(root)) == 0) {
            return 1;
        }
    }
    return 0;
}
