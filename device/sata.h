// SATA slots of the device library.  The sources of the library and of the
// installer that implement or use the topic include it; velm.h, with every
// topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"

// A SATA device (a block device whose name contains "sata") sits in an
// internal bay, the system slot, behind an eSATA or expansion-unit cable
// port, in a bay of an expansion unit behind such a port, or in an M.2 SATA
// position of an adapter card.

// Where a SATA record is.
enum SataSlotKind : int {
    SataSlotInternal = 1,        // "internal_slot"
    SataSlotPort = 2,            // "esata_port", "cx4_port"
    SataSlotEBoxBay = 3,         // a bay of an expansion unit behind a port
    SataSlotSystem = 4,          // "system_slot"
    SataSlotM2Card = 5,          // an M.2 SATA position on an adapter card
};

// The protocol node a record was made from: it decides which fields the
// record has and so which of them are compared with a disk.
enum SataProtocolId : int {
    SataProtocolAhci = 0,        // "ahci": root and ATA port
    SataProtocolAhciRtk = 1,     // "ahci_rtk": ATA port (SoC controller)
    SataProtocolAhciMvebu = 2,   // "ahci_mvebu": ATA port (SoC controller)
    SataProtocolMv14xx = 3,      // "mv14xx": root and phy
};

struct SataSlot {
    int slotNumber;              // slot node number; unit bay; card position
    char ahciPcieRoot[32];       // "ahci" root; for kind 5 the disk's own path
    int ataPort;
    char mvPcieRoot[32];
    int phy;
    int kind;                    // SataSlotKind
    int protocol;                // SataProtocolId
    SataSlot *next;
};

// Records in tree order; the caller frees them along the chain.
struct SataSlotList {
    int count;
    SataSlot *head;
};

// The bus position of one SATA device from its block info; numbers are -1
// when their key cannot be read (isVelmPmp and pciePath are then left alone).
struct SataBlockInfo {
    char pciePath[4096];
    int ataPortNo;
    int phy;
    int isVelmPmp;
    int pmpLink;
    int emid;
};

// The protocol subnodes that make records, with what each fills in.
struct SataProtocol {
    const char *name;
    int id;                      // SataProtocolId
    // 0, or -1 when the node gives no usable record.
    int (*fill)(const void *fdt, int node, SataSlot *slot);
};
extern const SataProtocol SataProtocolTable[4];

void VELMSataBlockInfoGet(SataBlockInfo *info, const char *device);
// Every SATA record of the model appended to list (which starts empty); 0, or
// -1 (the records made so far stay for the caller to free).
int VELMSataModelSpecGet(SataSlotList *list);
// 0 with a copy of the record that holds the device (next not to be
// followed); -1.
int VELMSataSlotInfoGet(const char *device, SataSlot *slot);
// A new heap record of kind 5 for a device on an adapter card, or NULL.
SataSlot *VELMSataM2CardSlotInfoGet(const SataBlockInfo *info, const char *device, const char *postfix);
// Turns a kind 2 record into the unit bay that holds the device, when one
// of the units with further chips has a matching bay; 0 (also unchanged), -1.
int VELMSataEBoxSlotInfoGet(const SataBlockInfo *info, const char *device, SataSlot *slot);
// The zero-based position (slotNumber - 1), or -1.
int VELMSataDevIndexGet(const char *device);
// The record's kind, 0 when the device has none.
int VELMSataDevPortCheck(const char *device);
