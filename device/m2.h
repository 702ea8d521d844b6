// M.2 slots and adapter cards of the device library.  The sources of the
// library and of the installer that implement or use the topic include it;
// velm.h, with every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"

// An M.2 adapter card in a PCIe slot carries a PCIe switch with M.2 NVMe or
// SATA positions (and on one card a network controller) behind it.  The card
// is known by the PCI identity of its switch.

enum M2CardModelId : int {
    M2CardModelA = 0,
    M2CardModelB = 1,
    M2CardModelC = 2,
    M2CardModelD = 3,
    M2CardOnBoard = 4,           // on the board or on a card not known here
    M2CardUnsupported = 5,       // no kind of device that a card can hold
};

// One known card: its model id, the path components to cut from a device's
// resolved sysfs path to reach the switch (-1: never on this card), the
// switch's identity and, for rows without subsystem ids, a test on one word
// of the switch's configuration space.
struct M2CardIdRow {
    int modelId;
    int depthSata;               // names with "sata" or "nvc"
    int depthNvme;
    int depthEth;
    const char *vendor;
    const char *device;
    const char *subsystemVendor; // NULL: the configuration word decides
    const char *subsystemDevice;
    long configOffset;
    uint32_t configMask;
    int configShift;
    uint32_t configValue;
};
extern const M2CardIdRow M2CardIdTable[4];

// The card holding a block device (name or path) or network interface: 0..3,
// 4 none known, 5 a name of no supported kind.
int VELMM2AdapterCardModelGet(const char *name);
// "M2CARD-A".."M2CARD-D" for 0..3, "ON-BOARD" for 4, NULL otherwise.
const char *VELMM2AdapterCardNameGet(int m2cModelID);
// The first row whose identity the PCI device directory has: 0..3, 4, or 5.
int VELMM2AdapterCardModelGetByPciPath(const char *pciDir);
// 1 when the PCI device directory has the row's identity, else 0.
int VELMM2AdapterCardMatch(const char *pciDir, const M2CardIdRow *row);
// 1 when the first word of the file begins with expected, else 0.
int VELMM2AdapterCardSysfsMatch(const char *path, const char *expected);
// 1 when the name contains "sata" and the device sits in a PCIe slot.
int VELMSataDevIsM2Card(const char *device);
// 0 with the PCIe slot number and the card position; -1.
int VELMM2SataDevLocGet(const char *device, int *slot, int *index);
