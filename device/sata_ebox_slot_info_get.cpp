/*
 * Narrows a port record, for a disk behind a port multiplier, to the expansion-unit bay that holds
 * the disk. It loads the model tree and visits the top-level units whose name is a furtherChips
 * row of EBox9705ModelTable and equals the device's unique name. In each such unit it searches the
 * "pmp_slot" bays for a "libata" subnode whose EMID and pmp_link match the block info. A match
 * rewrites only slotNumber and kind in place; the other fields stay as the port record had them.
 */
#include "block_info.h"
#include "fdt_model.h"
#include "sata.h"
#include "slot_internal.h"
#include "ebox/ebox_model_table.h"

#include <cstring>
#include <syslog.h>

namespace {

// The units whose disk bays the model device tree tells apart.
bool HasBaysInTree(const char *name)
{
    for (const EBox9705ModelRow &row : EBox9705ModelTable) {
        if (row.furtherChips && strcmp(name, row.name) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int VELMSataEBoxSlotInfoGet(const SataBlockInfo *info, const char *device, SataSlot *slot)
{
    // Only a disk that reports is_velm_pmp 1 can sit in a unit bay.
    if (info == nullptr || device == nullptr || slot == nullptr || info->isVelmPmp != 1) {
        QARNC_LOG(LOG_ERR, "Bad paramter");
        return -1;
    }
    FdtTree tree;
    if (!FdtTreeLoad(tree, FDT_HERE)) {
        return -1;
    }
    for (FdtChildren unit(tree, 0, nullptr, FdtMatch::Any, FDT_HERE); unit.Next();) {
        const char *name = unit.Name();
        if (!HasBaysInTree(name)) {
            continue;
        }
        char unique[4096];
        // The unique name is read only after a unit passes the table check. A tree with no such
        // unit never asks for it, and a failed read ends the search with -1.
        if (VELMBlockInfoUniqueGet(device, unique, sizeof(unique)) != 0) {
            QARNC_LOG(LOG_ERR, "Failed to get unique.\n");
            return -1;
        }
        if (strcmp(name, unique) != 0) {
            continue;
        }
        for (FdtChildren bay(tree, unit.Node(), "pmp_slot", FdtMatch::Kind, FDT_HERE); bay.Next();) {
            for (FdtChildren sub(tree, bay.Node(), "libata", FdtMatch::Exact, FDT_HERE); sub.Next();) {
                int emid;
                if (VELMFdtPropertyU32Get(&emid, 0, tree.Blob(), sub.Node(), "EMID") != 0) {
                    QARNC_LOG(LOG_ERR, "fail to get EMID property");
                    continue;
                }
                if (emid != info->emid) {
                    continue;
                }
                int link;
                if (VELMFdtPropertyU32Get(&link, 0, tree.Blob(), sub.Node(), "pmp_link") != 0) {
                    QARNC_LOG(LOG_ERR, "fail to get pmp_link property");
                    continue;
                }
                if (link != info->pmpLink) {
                    continue;
                }
                int number;
                if (!bay.SlotNumber(&number)) {
                    return -1;
                }
                slot->slotNumber = number;
                slot->kind = SataSlotEBoxBay;
                return 0;
            }
        }
    }
    // Finding no matching bay is not an error: the record stays the port record.
    return 0;
}
