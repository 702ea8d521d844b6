/*
 * Collects the model's SATA records from the device tree. Each top-level node whose kind word is
 * listed in kSlotNodeKinds gives the record kind. Each of its subnodes named in SataProtocolTable
 * gives one record, whose bus fields are set by the protocol's fill routine. Records join the tail
 * of the list in tree order.
 */
#include "sata.h"
#include "slot_internal.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

struct SlotNodeKind {
    const char *word;
    int kind;
};

// Kinds 3 and 5 are not listed, so this list never holds a unit-bay or M.2-card record.
constexpr SlotNodeKind kSlotNodeKinds[] = {
    {"internal_slot", SataSlotInternal},
    {"esata_port", SataSlotPort},
    {"cx4_port", SataSlotPort},
    {"system_slot", SataSlotSystem},
};

int KindOf(const char *name)
{
    for (const SlotNodeKind &k : kSlotNodeKinds) {
        if (FdtNameIsKind(name, k.word)) {
            return k.kind;
        }
    }
    return 0;
}

const SataProtocol *ProtocolOf(const char *name)
{
    for (const SataProtocol &p : SataProtocolTable) {
        if (strcmp(name, p.name) == 0) {
            return &p;
        }
    }
    return nullptr;
}

// Walks from the head on every call to reach the tail, which keeps tree order; count follows the
// appended records.
void Append(SataSlotList *list, SataSlot *slot)
{
    SataSlot **end = &list->head;
    while (*end != nullptr) {
        end = &(*end)->next;
    }
    *end = slot;
    ++list->count;
}

}  // namespace

int VELMSataModelSpecGet(SataSlotList *list)
{
    if (list == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad paramter");
        return -1;
    }
    list->count = 0;
    list->head = nullptr;
    FdtTree tree;
    if (!FdtTreeLoad(tree, FDT_HERE)) {
        return -1;
    }
    for (FdtChildren node(tree, 0, nullptr, FdtMatch::Any, FDT_HERE); node.Next();) {
        int kind = KindOf(node.Name());
        if (kind == 0) {
            continue;
        }
        for (FdtChildren sub(tree, node.Node(), nullptr, FdtMatch::Any, FDT_HERE); sub.Next();) {
            const SataProtocol *protocol = ProtocolOf(sub.Name());
            if (protocol == nullptr) {
                continue;
            }
            SataSlot *slot = FdtSlotRecordNew<SataSlot>(node, "malloc failed", FDT_HERE);
            if (slot == nullptr) {
                return -1;
            }
            slot->kind = kind;
            slot->protocol = protocol->id;
            // A node that the fill rejects, such as an "ahci" node without pcie_root, is freed and
            // skipped rather than failing the call.
            if (protocol->fill(tree.Blob(), sub.Node(), slot) != 0) {
                free(slot);
                continue;
            }
            Append(list, slot);
        }
    }
    return 0;
}
