/*
 * Counts the device-tree nodes reached from First(0) through Next whose name is of the system_slot
 * kind; -1 when the tree cannot be loaded.
 */
#include "fdt_model.h"
#include "slot_internal.h"

#include <syslog.h>

int VELMSystemSlotCountGet()
{
    FdtTree tree;
    if (!FdtTreeLoad(tree, FDT_HERE)) {
        return -1;
    }
    int count = 0;
    for (int node = tree.First(0); node >= 0; node = tree.Next(node)) {
        char name[32];
        // One unreadable node name fails the whole count instead of being skipped.
        if (VELMFdtNameGet(name, sizeof(name), tree.Blob(), node) != 0) {
            QARNC_LOG(LOG_ERR, "Failed to get fdt name.\n");
            return -1;
        }
        if (FdtNameIsKind(name, "system_slot")) {
            ++count;
        }
    }
    return count;
}
