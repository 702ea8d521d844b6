#include "slot_internal.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

struct SlotNodeKind {
    const char *word;
    int kind;
};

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
        syslog(LOG_ERR, "%s:%d Bad paramter", __FILE_NAME__, __LINE__);
        return -1;
    }
    list->count = 0;
    list->head = nullptr;
    FdtTree tree;
    if (!tree.Load()) {
        syslog(LOG_ERR, "%s:%d fail to read %s", __FILE_NAME__, __LINE__, VELM_MODEL_DTB_PATH);
        return -1;
    }
    for (int node = tree.First(0); node >= 0; node = tree.Next(node)) {
        char name[32];
        if (VELMFdtNameGet(name, sizeof(name), tree.Blob(), node) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
            continue;
        }
        int kind = KindOf(name);
        if (kind == 0) {
            continue;
        }
        for (int sub = tree.First(node); sub >= 0; sub = tree.Next(sub)) {
            char subName[32];
            if (VELMFdtNameGet(subName, sizeof(subName), tree.Blob(), sub) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
                continue;
            }
            const SataProtocol *protocol = ProtocolOf(subName);
            if (protocol == nullptr) {
                continue;
            }
            SataSlot *slot = static_cast<SataSlot *>(calloc(1, sizeof(SataSlot)));
            if (slot == nullptr) {
                syslog(LOG_ERR, "%s:%d malloc failed", __FILE_NAME__, __LINE__);
                return -1;
            }
            if (VELMFdtSlotNumGet(&slot->slotNumber, name) != 0) {
                syslog(LOG_ERR, "%s:%d Fail to get index of %s", __FILE_NAME__, __LINE__, name);
                free(slot);
                return -1;
            }
            slot->kind = kind;
            slot->protocol = protocol->id;
            if (protocol->fill(tree.Blob(), sub, slot) != 0) {
                free(slot);
                continue;
            }
            Append(list, slot);
        }
    }
    return 0;
}
