#include "fdt_model.h"
#include "slot_internal.h"

#include <syslog.h>

namespace {

// The first "ahci" subnode of the slot whose root can be read decides.
int SystemSlotHolds(const FdtTree &tree, int node, const char *pciePath)
{
    for (FdtChildren sub(tree, node, "ahci", FdtMatch::Exact, FDT_HERE); sub.Next();) {
        int leads = FdtPcieRootLeads(tree, sub.Node(), pciePath, nullptr, FDT_HERE);
        if (leads != 0) {
            return leads > 0 ? 1 : 0;
        }
    }
    return -1;
}

}  // namespace

int VELMIsSystemSlot(const char *device)
{
    return FdtSlotOfKindAnswer(device, "system_slot", SystemSlotHolds, FDT_HERE);
}
