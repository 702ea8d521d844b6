/*
 * Appends one record to the chain at head for each "ahci" subnode of the eSATA or cx4 port node
 * whose slot number equals port. Each record gets only a root and an ATA port. Records appended
 * before a failure stay on the chain.
 */
#include "ebox_port.h"
#include "fdt_model.h"
#include "sata.h"
#include "slot_internal.h"

#include <cstdlib>
#include <syslog.h>

namespace {

bool IsPortNode(const char *name)
{
    return FdtNameIsKind(name, "esata_port") || FdtNameIsKind(name, "cx4_port");
}

}  // namespace

int VELMSataExternalPortSlotListGet(SataSlot **head, int port)
{
    FdtTree tree;
    SataSlot **end = FdtChainAppendBegin(tree, head, FDT_HERE);
    if (end == nullptr) {
        return -1;
    }
    // rc becomes 0 only after a record is appended. With no matching port, or no "ahci" subnode
    // under it, the result is -1.
    int rc = -1;
    for (FdtChildren node(tree, 0, nullptr, FdtMatch::Any, FDT_HERE); node.Next();) {
        if (!IsPortNode(node.Name())) {
            continue;
        }
        int number;
        // A port without a number ends the lookup without a word of its own.
        if (VELMFdtSlotNumGet(&number, node.Name()) != 0) {
            return rc;
        }
        if (number != port) {
            continue;
        }
        for (FdtChildren sub(tree, node.Node(), "ahci", FdtMatch::Exact, FDT_HERE); sub.Next();) {
            SataSlot *slot = static_cast<SataSlot *>(calloc(1, sizeof(SataSlot)));
            if (slot == nullptr) {
                QARNC_LOG(LOG_ERR, "malloc failed");
                return -1;
            }
            // The record is linked before its properties are read. A later allocation failure
            // therefore still leaves it on the chain.
            slot->protocol = SataProtocolAhci;
            *end = slot;
            end = &slot->next;
            if (!FdtStrProperty(tree.Blob(), sub.Node(), "pcie_root", slot->ahciPcieRoot, sizeof(slot->ahciPcieRoot),
                                FDT_HERE)) {
                slot->ahciPcieRoot[0] = '\0';
            }
            if (!FdtU32Property(tree.Blob(), sub.Node(), "ata_port", &slot->ataPort, FDT_HERE)) {
                slot->ataPort = 0;
            }
            rc = 0;
        }
    }
    return rc;
}
