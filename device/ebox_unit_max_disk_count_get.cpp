/*
 * Counts the pmp_slot children of the first device-tree node named model. A model with no such
 * node gives 0 bays and still returns 0; -1 comes only from bad arguments or a failed tree load.
 */
#include "fdt_model.h"
#include "slot_internal.h"

#include <syslog.h>

int VELMEBoxUnitMaxDiskCountGet(const char *model, int *count)
{
    if (model == nullptr || count == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad paramter");
        return -1;
    }
    FdtTree tree;
    if (!FdtTreeLoad(tree, FDT_HERE)) {
        return -1;
    }
    int bays = 0;
    // Only the first unit of the name counts.
    FdtChildren unit(tree, 0, model, FdtMatch::Exact, FDT_HERE);
    if (unit.Next()) {
        for (FdtChildren bay(tree, unit.Node(), "pmp_slot", FdtMatch::Kind, FDT_HERE); bay.Next();) {
            ++bays;
        }
    }
    *count = bays;
    return 0;
}
