#include "fdt_model.h"
#include "nvme.h"
#include "slot_internal.h"

#include <cstring>
#include <syslog.h>

namespace {

// Any "protocol_type" beginning with "nvme" makes the bay an NVMe bay here;
// the list of U.2 records takes only the exact word.  A bay without a root
// is passed over.
int NVMeBayHolds(const FdtTree &tree, int node, const char *pciePath)
{
    char protocol[32];
    if (!FdtStrProperty(tree.Blob(), node, "protocol_type", protocol, sizeof(protocol), FDT_HERE) ||
        strncmp(protocol, "nvme", 4) != 0) {
        return -1;
    }
    return FdtPcieRootLeads(tree, node, pciePath, nullptr, FDT_HERE) > 0 ? 1 : -1;
}

}  // namespace

int VELMNVMeIsInternalSlot(const char *device)
{
    return FdtSlotOfKindAnswer(device, "internal_slot", NVMeBayHolds, FDT_HERE);
}
