// NVMe slots and controller data of the device library.  The sources of the
// library and of the installer that implement or use the topic include it;
// velm.h, with every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"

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

// NVMe controller data read through "/usr/sbin/nvme" with "--raw-binary".
constexpr char VELM_NVME_TOOL[] = "/usr/sbin/nvme";
constexpr char VELM_PCI_VENDOR_IDS_FILE[] = "/usr/velm/etc.defaults/pci_vendor_ids.conf";
constexpr int VELM_NVME_IDENTIFY_SIZE = 4096;
constexpr int VELM_NVME_SMART_LOG_SIZE = 512;

// "/dev/" followed by the name, or a path beginning with "/dev" unchanged
// (cut to the buffer); 0, or -1.
int VELMNVMeDevPrefixAdd(const char *device, char *buf, int size);
// Runs the tool with subCommand for the device as root and reads exactly
// size bytes of its output into buf; 0, or -1 (buf may then hold a partial
// block).  The tool's exit status is not looked at.
int VELMNVMeCmdRawBinaryGet(const char *device, const char *subCommand, char *buf, int size);
// The 4096 bytes of Identify Controller data; 0, or -1.
int VELMNVMeIdentifyCtrlGet(const char *device, char *buf);
// The firmware revision (8 bytes) and serial number (20 bytes) as strings,
// blanks kept, cut to each buffer's size less one; 0, or -1.
int VELMNVMeFirmAndSerialRead(const char *device, char *firmware, int firmwareSize, char *serial,
                              int serialSize);
// The model number (40 bytes) as a string, blanks kept; 0, or -1.
int VELMNVMeDiskModelGet(const char *device, char *buf, int size);
// The vendor name: the maker's own for its drives, otherwise the PCI vendor
// id's entry in the vendor file; 0, or -1 with buf cleared.
int VELMNVMeDiskVenderGet(const char *device, char *buf, int size);
// The composite temperature in degrees Celsius, or -1.
int VELMNVMeTemperatureGet(const char *device);
