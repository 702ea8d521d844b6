#include "slot_internal.h"

#include <cstring>
#include <syslog.h>

// Any "protocol_type" beginning with "nvme" makes the bay an NVMe bay here;
// the list of U.2 records takes only the exact word.
int VELMNVMeIsInternalSlot(const char *device)
{
    if (device == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad paramter");
        return 0;
    }
    char pciePath[4096];
    FdtTree tree;
    if (!FdtTreeLoadForDevice(tree, device, pciePath, FDT_HERE)) {
        return 0;
    }
    for (FdtChildren slot(tree, 0, "internal_slot", FdtMatch::Kind, FDT_HERE); slot.Next();) {
        int node = slot.Node();
        char protocol[32];
        if (VELMFdtPropertyStrGet(protocol, sizeof(protocol), tree.Blob(), node, "protocol_type") != 0) {
            QARNC_LOG(LOG_ERR, "Fail to get fdt property of %s", "protocol_type");
            continue;
        }
        if (strncmp(protocol, "nvme", 4) != 0) {
            continue;
        }
        // A bay without a root is passed over.
        if (FdtPcieRootLeads(tree, node, pciePath, nullptr, FDT_HERE) > 0) {
            return 1;
        }
    }
    return 0;
}
