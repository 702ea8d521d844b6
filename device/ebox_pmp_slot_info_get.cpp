/*
 * Reads one integer property of a bay from the device tree. It finds a unit node named model, then
 * its pmp_slot child numbered bay, then that slot's libata child, and reads the property as a
 * 32-bit value. Returns 0, or -1 on bad arguments, a failed load, an unnumbered or missing bay, or
 * a missing or unreadable libata property.
 */
#include "fdt_model.h"
#include "slot_internal.h"

#include <syslog.h>

int VELMEBoxPmpSlotInfoGet(const char *model, int bay, const char *property, int *value)
{
    if (model == nullptr || property == nullptr || value == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad paramter");
        return -1;
    }
    FdtTree tree;
    if (!FdtTreeLoad(tree, FDT_HERE)) {
        return -1;
    }
    // All unit nodes with that exact name are searched in tree order, until one has the bay.
    for (FdtChildren unit(tree, 0, model, FdtMatch::Exact, FDT_HERE); unit.Next();) {
        for (FdtChildren slot(tree, unit.Node(), "pmp_slot", FdtMatch::Kind, FDT_HERE); slot.Next();) {
            int number;
            // A bay without a number ends the lookup without a word of its own.
            if (VELMFdtSlotNumGet(&number, slot.Name()) != 0) {
                return -1;
            }
            if (number != bay) {
                continue;
            }
            for (FdtChildren sub(tree, slot.Node(), "libata", FdtMatch::Exact, FDT_HERE); sub.Next();) {
                if (VELMFdtPropertyU32Get(value, 0, tree.Blob(), sub.Node(), property) != 0) {
                    QARNC_LOG(LOG_ERR, "fail to get %s property", property);
                    return -1;
                }
                // The first libata child decides; later ones are never read.
                return 0;
            }
        }
    }
    return -1;
}
