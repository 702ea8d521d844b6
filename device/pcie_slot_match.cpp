/*
 * Finds the first "pcie_slot" node whose root leads the device's PCIe path and reports 1. It can
 * also hand back the path's tail and the node's 32-byte name.
 */
#include "slot_internal.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

int PcieSlotMatch(const char *device, char *postfix, char *nodeName)
{
    char pciePath[4096];
    FdtTree tree;
    if (!FdtTreeLoadForDevice(tree, device, pciePath, FDT_HERE)) {
        return 0;
    }
    for (FdtChildren slot(tree, 0, "pcie_slot", FdtMatch::Kind, FDT_HERE); slot.Next();) {
        size_t rootLen = 0;
        int leads = FdtPcieRootLeads(tree, slot.Node(), pciePath, &rootLen, FDT_HERE);
        // An error while comparing ends the whole search with 0.
        if (leads < 0) {
            return 0;
        }
        if (leads == 0) {
            continue;
        }
        // With root R and path "R/tail" the tail is "tail", and a path of exactly R gives "";
        // postfix must hold 4096 bytes.
        if (postfix != nullptr) {
            // Behind the root comes one separator; a path that ends with
            // the root has nothing behind it.
            const char *rest = pciePath[rootLen] != '\0' ? pciePath + rootLen + 1 : "";
            snprintf(postfix, 4096, "%s", rest);
        }
        if (nodeName != nullptr) {
            memcpy(nodeName, slot.Name(), 32);
        }
        return 1;
    }
    return 0;
}
