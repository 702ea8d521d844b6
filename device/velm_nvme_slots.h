// NVMe slots of the device library.  Callers include velm.h, which includes
// every topic of the library.
#pragma once

// An NVMe device sits in a U.2 bay (an "internal_slot" node whose
// "protocol_type" is "nvme"), a built-in M.2 slot ("nvme_slot") or an M.2
// position of an adapter card in a PCIe slot ("m2_card" under the card's
// node).  A device belongs to the first record whose pciePath occurs
// anywhere in its block info "pciepath".

// Where an NVMe record is.
enum NVMeSlotKind : int {
    NVMeSlotM2Card = 1,          // an M.2 position on an adapter card
    NVMeSlotBuiltIn = 2,         // "nvme_slot"
    NVMeSlotU2Bay = 3,           // "internal_slot" with "protocol_type" "nvme"
};

// The use of an NVMe port, from its "port_type" text (exact words).
enum NVMePortType : int {
    NVMePortOther = 0,
    NVMePortInvalid = 1,         // "invalid"
    NVMePortInternal = 2,        // "internal"
    NVMePortSsdCache = 3,        // "ssdcache"
};

struct NVMeSlot {
    char pciePath[32];           // the slot's "pcie_root"; a card position's
                                 // "pcie_postfix" cut to 31 characters
    int slotNumber;              // the slot node's number; the card position
    int portType;                // NVMePortType
    int kind;                    // NVMeSlotKind
    NVMeSlot *next;
};

// Records in tree order (heap blocks); the caller frees them along the chain,
// also after a failure, when the records made so far stay in the list.
struct NVMeSlotList {
    int count;
    NVMeSlot *head;
};

// 1 when the model supports NVMe and the name contains "nvme", else 0.
int VELMNVMeCheckSupportNVMeSSD(const char *device);
// The controller-namespace name of a path (no "/dev/", nothing from the
// first "p" on); 0, or -1 (also when cbDevName is not above the length of
// the whole path, or the name begins with "p").
int VELMNVMeDevNameGet(const char *szPath, char *szDevName, int cbDevName);
// NVMePortType of a "port_type" text.
int VELMNVMePortTypeParse(const char *text);
// 1 when the device sits in a bay whose "protocol_type" begins with "nvme",
// else 0.
int VELMNVMeIsInternalSlot(const char *device);
// The records of the device's kind of place (card positions, U.2 bays or
// built-in slots) in list; 0 (also with none), or -1.
int VELMNVMeModelSpecGet(NVMeSlotList *list, const char *device);
// The positions of the adapter card that holds the device in list; 0, or -1.
int VELMNVMeM2CardSlotSpecGet(NVMeSlotList *list, const char *device);
// 0 with a copy of the record that holds the device (next cleared); -1.
int VELMNVMeSlotInfoGet(const char *device, NVMeSlot *slot);
// 0 with the PCIe slot number (-1 for a U.2 bay, 0 for a built-in slot) and
// the index (the record's slotNumber); -1.
int VELMNVMeDevLocGet(const char *device, int *slot, int *index);
// The record's portType, 0 when the device has no record.
int VELMNVMeDevPortCheck(const char *device);
// 1 when the device's record is a U.2 bay, else 0.
int VELMNVMeDevIsU2Slot(const char *device);
