#include "fdt_model.h"
#include "sata.h"
#include "slot_internal.h"
#include "qarnc_scope.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// A record is compared with a disk only by the fields its protocol fills:
// the AHCI kinds by root (none for a SoC controller) and ATA port, the
// Marvell kind by phy.  Unfilled zeros would put a Marvell disk with phy 0
// into the first AHCI bay, or a disk at ATA port 0 into the first Marvell
// bay.
bool HoldsByAtaPort(const SataSlot *slot, const SataBlockInfo *info)
{
    if (slot->protocol == SataProtocolMv14xx) {
        return false;
    }
    return (slot->ahciPcieRoot[0] == '\0' || strcmp(slot->ahciPcieRoot, info->pciePath) == 0) &&
           slot->ataPort == info->ataPortNo;
}

bool HoldsByPhy(const SataSlot *slot, const SataBlockInfo *info)
{
    return slot->protocol == SataProtocolMv14xx && slot->phy == info->phy;
}


}  // namespace

int VELMSataSlotInfoGet(const char *device, SataSlot *slot)
{
    if (device == nullptr || slot == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad paramter");
        return -1;
    }
    if (strstr(device, "sata") == nullptr) {
        return -1;
    }
    SataBlockInfo *info = static_cast<SataBlockInfo *>(calloc(1, sizeof(SataBlockInfo)));
    if (info == nullptr) {
        return -1;
    }
    QARNCScopeExit freeInfo([&] { free(info); });
    VELMSataBlockInfoGet(info, device);
    SataSlotList list = {0, nullptr};
    QARNCScopeExit freeList([&] { SlotListFree(&list); });
    if (VELMSataModelSpecGet(&list) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to get model specification");
        return -1;
    }
    char *postfix = static_cast<char *>(calloc(1, 4096));
    if (postfix == nullptr) {
        return -1;
    }
    QARNCScopeExit freePostfix([&] { free(postfix); });
    if (VELMIsDevOnPcieSlot(device, postfix) == 1) {
        SataSlot *card = VELMSataM2CardSlotInfoGet(info, device, postfix);
        if (card == nullptr) {
            QARNC_LOG(LOG_ERR, "Failed to get model specification");
            return -1;
        }
        *slot = *card;
        slot->next = nullptr;
        free(card);
        return 0;
    }
    for (SataSlot *s = list.head; s != nullptr; s = s->next) {
        if (HoldsByAtaPort(s, info)) {
            *slot = *s;
            slot->next = nullptr;
            if (s->kind == SataSlotPort && info->isVelmPmp == 1 && VELMSataEBoxSlotInfoGet(info, device, slot) != 0) {
                return -1;
            }
            return 0;
        }
        if (HoldsByPhy(s, info)) {
            *slot = *s;
            slot->next = nullptr;
            return 0;
        }
    }
    return -1;
}
