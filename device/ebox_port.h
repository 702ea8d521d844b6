// Expansion-unit ports of the device library.  The sources of the library and
// of the installer that implement or use the topic include it; velm.h, with
// every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "sata.h"

// Expansion units hang on "esata_port" and "cx4_port" nodes.  A port record
// is a SataSlot holding only the "pcie_root" and "ata_port" of one "ahci"
// subnode (slotNumber and kind 0); one port number may have several.

// A record per "ahci" subnode of every port node numbered port, appended to
// *head (empty on entry); 0 when at least one was added, else -1.
int VELMSataExternalPortSlotListGet(SataSlot **head, int port);
// 0 when a record of the chain has wanted's root (whole string) and ATA
// port; -1.
int VELMSataSlotListFind(const SataSlot *head, const SataSlot *wanted);
// 0 with the number of the port (a SATA record of kind 2) at this PCIe path
// and ATA port; -1 (also when the first record there is of another kind).
int VELMEBoxPortIndexGet(const char *pciePath, int ataPort, int *port);
// 0 with the number of the port behind which the SATA device sits; -1.
int VELMEBoxIndexGet(const char *device, int *port);
// 0 with the comma-separated "/dev/" paths of the unit bay disks of unit
// emid behind port, in the sorted order of the block device names, in out
// (size bytes; only whole paths are copied); -1.
int VELMEBoxDevListGetByPort(int port, int emid, char *out, int size);
