// Disk ports and adapter card configuration of the device library.  The sources
// of the library and of the installer that implement or use the topic include
// it; velm.h, with every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"
#include "qarnc_list.h"

// Adapter cards may carry a kind of device ("sup_sata", "sup_nvme") only
// where the shipped configuration says so for the host model.
#define VELM_ADAPTER_CARD_CONF_SHIPPED "/usr/velm/etc.defaults/adapter_cards.conf"
#define VELM_ADAPTER_CARD_CONF_HOST "/run/adapter_cards.conf"

// 1 when the card model supports the kind of device on this host model, 0
// not, -1 (also when the card and kind have no entry).  The host's digest
// is built from the shipped file when it is not a regular file, and never
// refreshed while it stays.
int VELMExternalAdapterCardConf(const char *card, const char *kind);
// Listings by port that append to the caller's list (which must exist):
// the disks that can hold the system (system slot disks with
// "root_on_isolated_disk", expansion-unit disks on a dual-head system, else
// internal ones), in (unit number, index) order, leaving out names already
// in the list; 0, or -1.
int VELMExternalDiskSysInstallableEnum(SzList **list);
// The M.2 SATA disks on adapter cards (none with "blockm2sata") and the
// NVMe devices outside U.2 bays; the whole list is sorted.  0, or -1.
int VELMExternalDiskM2Enum(SzList **list);
// The NVMe devices in U.2 bays; the whole list is sorted.  0, or -1 (also
// without NVMe support).
int VELMExternalDiskU2Enum(SzList **list);
// The internal bay disks that are neither on an M.2 card nor NVMe devices,
// in port-list order; 0, or -1.
int VELMExternalDiskInternalSataEnum(SzList **list);

// Every block device is attached through a kind of port, named from its
// kernel name (sata1, nvme0n1, usb1, velmboot; no "/dev/") and the model's
// slot description.

enum DiskPortType : int {
    DiskPortUnknown = 0,
    DiskPortInternal = 1,        // an internal bay (SATA kind 1 or an internal NVMe slot)
    DiskPortEsata = 2,           // SATA kind 2
    DiskPortEBox = 3,            // a bay of an expansion unit (SATA kind 3)
    DiskPortUsb = 4,
    DiskPortBoot = 5,            // "velmboot"
    DiskPortIscsi = 6,
    DiskPortCache = 7,           // an "ssdcache" NVMe slot or an M.2 SATA disk on a card
    DiskPortRemovable = 8,       // never given by the port check; counted as USB
    DiskPortEmmc = 9,            // "mmcblk"
    DiskPortBlocked = 10,        // on an adapter card that may not carry it
    DiskPortSystem = 11,         // SATA kind 4
};

// The port type by name alone (first match of "mmcblk", "iscsi", "velmboot",
// "usb", then the SATA or NVMe slot); 0 for none or unknown.
int VELMExternalDiskPortCheckV2(const char *device);
// As VELMExternalDiskPortCheckV2, but 10 when the device is blocked.
int VELMExternalDiskPortCheck(const char *device);
// Expands every glob pattern and appends the last path component of each
// match to *out when its port type is one of types (count entries), or, with
// types NULL and count 0, when it is not blocked.  0, or -1.
int VELMDiskPathGlobAndPortCheck(const SzList *patterns, const int *types, int count, SzList **out);
// Appends the block devices of one port type to *list and sorts it; 0, or -1
// (also for the types 8, 9 and 10, which have no pattern).
int VELMExternalDiskPortEnum(int portType, SzList **list);
