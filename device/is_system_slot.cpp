#include "slot_internal.h"

#include <syslog.h>

int VELMIsSystemSlot(const char *device)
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
    for (FdtChildren slot(tree, 0, "system_slot", FdtMatch::Kind, FDT_HERE); slot.Next();) {
        for (FdtChildren sub(tree, slot.Node(), "ahci", FdtMatch::Exact, FDT_HERE); sub.Next();) {
            int leads = FdtPcieRootLeads(tree, sub.Node(), pciePath, nullptr, FDT_HERE);
            if (leads != 0) {
                return leads > 0 ? 1 : 0;
            }
        }
    }
    return 0;
}
