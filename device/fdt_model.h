// Model device tree access of the device library.  The sources of the library
// and of the installer that implement or use the topic include it; velm.h, with
// every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"
#include "qarnc_list.h"

#include <cstddef>

// The model's flattened device tree says where drive bays, M.2, NVMe and
// PCIe slots, USB, eSATA and expansion-unit ports sit on the buses, which
// expansion units the model accepts and how disks lie behind each accepted
// unit and adapter card.  Each query loads the file afresh and releases it.
// Root nodes are picked by kind word (a name that begins with it) or by exact
// name; slot nodes are named "<kind>@<number>".

#define VELM_MODEL_DTB_PATH "/var/run/model.dtb"

// The whole file ("-": standard input, which is closed afterwards) in a heap
// buffer the caller frees, or NULL after "Couldn't open blob from '%s': %s"
// on standard error.  *len gets the buffer's capacity (1024 doubled as often
// as needed), not the number of bytes read.
void *VELMFdtBlobRead(const char *path);
void *VELMFdtBlobReadLen(const char *path, size_t *len);
// The same without a message: 0 and the buffer, or the errno value of the
// failed open, read or allocation (ENOMEM) with *buf NULL.
int VELMFdtBlobReadErr(const char *path, void **buf);
int VELMFdtBlobReadErrLen(const char *path, void **buf, size_t *len);
// "FATAL ERROR: " and the text on standard error, then exit status 1.
[[noreturn]] void VELMFdtFatalError(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Accessors: 0 or -1; the property readers give -2 (no message) when the
// node has no such property.  A string needs its length + 1 (its stored
// terminator) below size; cells are read big-endian into host order.
int VELMFdtNameGet(char *buf, int size, const void *fdt, int node);
int VELMFdtSlotNumGet(int *slot, const char *name);
int VELMFdtPropertyStrGet(char *buf, int size, const void *fdt, int node, const char *property);
int VELMFdtPropertyU32Get(int *value, int index, const void *fdt, int node, const char *property);

// Appends every root node name in tree order; 0 (also when some names could
// not be read), -1 for a missing list or an unreadable tree.
int VELMFdtNodeList(SzList **list);
// 1 when the device's "pciepath" begins with the "pcie_root" of a
// "pcie_slot" node (the first in tree order decides), else 0.
int VELMIsPcieSlot(const char *device);
// As VELMIsPcieSlot; on 1 the rest of the device's path behind the root and
// its separator goes to postfix (a zeroed buffer of 4096 bytes).
int VELMIsDevOnPcieSlot(const char *device, char *postfix);
// 1 with the slot number of the "pcie_slot" node holding the device, else 0.
int VELMPcieIndexGet(const char *device, int *slot);
// 1 when the device sits behind an "ahci" subnode of a "system_slot" node.
int VELMIsSystemSlot(const char *device);
// The number of "system_slot" root nodes, -1 on failure.
int VELMSystemSlotCountGet();
// The number of "pmp_slot" bays of the unit model's node (0 without one);
// 0, or -1.
int VELMEBoxUnitMaxDiskCountGet(const char *model, int *count);
// Cell 0 of property in the "libata" node of the model's bay; 0, or -1.
int VELMEBoxPmpSlotInfoGet(const char *model, int bay, const char *property, int *value);
