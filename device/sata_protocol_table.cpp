#include "fdt_model.h"
#include "sata.h"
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

void FillAtaPort(const void *fdt, int node, SataSlot *slot)
{
    if (VELMFdtPropertyU32Get(&slot->ataPort, 0, fdt, node, "ata_port") != 0) {
        QARNC_LOG(LOG_ERR, "Fail to get fdt property of %s", "ata_port");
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
    if (VELMFdtPropertyStrGet(slot->ahciPcieRoot, sizeof(slot->ahciPcieRoot), fdt, node, "pcie_root") != 0) {
        QARNC_LOG(LOG_ERR, "Fail to get fdt property of %s", "pcie_root");
        slot->ahciPcieRoot[0] = '\0';
        return -1;
    }
    FillAtaPort(fdt, node, slot);
    return 0;
}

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
    if (VELMFdtPropertyStrGet(slot->mvPcieRoot, sizeof(slot->mvPcieRoot), fdt, node, "pcie_root") != 0) {
        QARNC_LOG(LOG_ERR, "Fail to get fdt property of %s", "pcie_root");
        slot->mvPcieRoot[0] = '\0';
    }
    if (VELMFdtPropertyU32Get(&slot->phy, 0, fdt, node, "phy") != 0) {
        QARNC_LOG(LOG_ERR, "Fail to get fdt property of %s", "phy");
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
