/*
 * Maps each protocol node name to its id and its fill routine. A routine copies the node's
 * properties into the record. It returns -1 only on null arguments or, for "ahci", a missing
 * pcie_root. Absent numbers become 0.
 */
#include "fdt_model.h"
#include "sata.h"
#include "slot_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

namespace {

bool Usable(const void *fdt, const SataSlot *slot)
{
    if (fdt == nullptr || slot == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad parameter\n");
        return false;
    }
    return true;
}

// An absent ata_port becomes 0, which then matches a disk on ATA port 0.
void FillAtaPort(const void *fdt, int node, SataSlot *slot)
{
    if (!FdtU32Property(fdt, node, "ata_port", &slot->ataPort, FDT_HERE)) {
        slot->ataPort = 0;
    }
}

// Without its root an "ahci" record would claim every disk on its ATA port,
// as a SoC controller's does; such a node makes no record.
int FillAhci(const void *fdt, int node, SataSlot *slot)
{
    if (!Usable(fdt, slot)) {
        return -1;
    }
    if (!FdtStrProperty(fdt, node, "pcie_root", slot->ahciPcieRoot, sizeof(slot->ahciPcieRoot), FDT_HERE)) {
        slot->ahciPcieRoot[0] = '\0';
        return -1;
    }
    FillAtaPort(fdt, node, slot);
    return 0;
}

// SoC controller nodes carry no root, so ahciPcieRoot is left untouched and only the ATA port is
// set.
int FillSocAhci(const void *fdt, int node, SataSlot *slot)
{
    if (!Usable(fdt, slot)) {
        return -1;
    }
    FillAtaPort(fdt, node, slot);
    return 0;
}

int FillMv14xx(const void *fdt, int node, SataSlot *slot)
{
    if (!Usable(fdt, slot)) {
        return -1;
    }
    // A missing root or phy does not reject the node: they become empty and 0.
    if (!FdtStrProperty(fdt, node, "pcie_root", slot->mvPcieRoot, sizeof(slot->mvPcieRoot), FDT_HERE)) {
        slot->mvPcieRoot[0] = '\0';
    }
    if (!FdtU32Property(fdt, node, "phy", &slot->phy, FDT_HERE)) {
        slot->phy = 0;
    }
    return 0;
}

}  // namespace

const SataProtocol SataProtocolTable[4] = {
    {"ahci", SataProtocolAhci, FillAhci},
    {"ahci_rtk", SataProtocolAhciRtk, FillSocAhci},
    {"ahci_mvebu", SataProtocolAhciMvebu, FillSocAhci},
    {"mv14xx", SataProtocolMv14xx, FillMv14xx},
};
