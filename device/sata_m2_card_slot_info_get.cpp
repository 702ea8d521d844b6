/*
 * Builds the heap record, freed by the caller, of a SATA disk on an M.2 adapter card. The card
 * model names the top-level node to search. Under it, each "m2_card" position's "ahci" subnode is
 * tried. The first one whose pcie_postfix begins with the given postfix and whose ata_port equals
 * the disk's ATA port gives the position number; the disk's own path serves as the root.
 */
#include "fdt_model.h"
#include "m2.h"
#include "sata.h"
#include "slot_internal.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

SataSlot *VELMSataM2CardSlotInfoGet(const SataBlockInfo *info, const char *device, const char *postfix)
{
    if (info == nullptr || device == nullptr || postfix == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad paramter");
        return nullptr;
    }
    int model = VELMM2AdapterCardModelGet(device);
    // The on-board model and an unsupported model are refused here, so only adapter cards reach
    // the tree lookup.
    if (model == M2CardOnBoard || model == M2CardUnsupported) {
        QARNC_LOG(LOG_ERR, "Do not support this device");
        return nullptr;
    }
    const char *card = VELMM2AdapterCardNameGet(model);
    if (card == nullptr) {
        QARNC_LOG(LOG_ERR, "Do not support this device");
        return nullptr;
    }
    FdtTree tree;
    if (!FdtTreeLoad(tree, FDT_HERE)) {
        return nullptr;
    }
    size_t postfixLen = strlen(postfix);
    for (FdtChildren unit(tree, 0, card, FdtMatch::Exact, FDT_HERE); unit.Next();) {
        for (FdtChildren pos(tree, unit.Node(), "m2_card", FdtMatch::Kind, FDT_HERE); pos.Next();) {
            for (FdtChildren sub(tree, pos.Node(), "ahci", FdtMatch::Exact, FDT_HERE); sub.Next();) {
                char cardPostfix[4096];
                if (!FdtStrProperty(tree.Blob(), sub.Node(), "pcie_postfix", cardPostfix, sizeof(cardPostfix),
                                    FDT_HERE)) {
                    continue;
                }
                // Only the length of the given postfix is compared: with postfix "ab", a node
                // postfix of "abc" also matches.
                if (strncmp(cardPostfix, postfix, postfixLen) != 0) {
                    continue;
                }
                int ataPort;
                if (VELMFdtPropertyU32Get(&ataPort, 0, tree.Blob(), sub.Node(), "ata_port") != 0) {
                    QARNC_LOG(LOG_ERR, "fail to get ata_port number");
                    continue;
                }
                if (ataPort != info->ataPortNo) {
                    continue;
                }
                int position;
                // A position without a readable number ends the whole search with NULL instead of
                // trying later positions.
                if (!pos.SlotNumber(&position)) {
                    return nullptr;
                }
                SataSlot *slot = static_cast<SataSlot *>(calloc(1, sizeof(SataSlot)));
                if (slot == nullptr) {
                    QARNC_LOG(LOG_ERR, "Cannot alloc for pm2sataslot.\n");
                    return nullptr;
                }
                slot->slotNumber = position;
                slot->kind = SataSlotM2Card;
                slot->protocol = SataProtocolAhci;
                // The disk's own path, cut to what the record holds.
                size_t pathLen = strnlen(info->pciePath, sizeof(slot->ahciPcieRoot) - 1);
                // memcpy copies no terminator; the zeroed record from calloc supplies it. A
                // 40-byte path keeps its first 31 bytes.
                memcpy(slot->ahciPcieRoot, info->pciePath, pathLen);
                slot->ataPort = ataPort;
                return slot;
            }
        }
    }
    return nullptr;
}
