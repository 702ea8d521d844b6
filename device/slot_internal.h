// Shared pieces of the block device and slot functions: the loaded model
// device tree of one query, the pause of the device-mapper slave wait, and
// the reading of block info copies that live under /tmp.
#pragma once

#include "velm.h"

#include <cstddef>

// The reader behind the blob loaders: 0 or an errno value; *buf the heap
// buffer (NULL on failure), *capacity its size, *used the bytes read.
int FdtBlobReadCounted(const char *path, void **buf, size_t *capacity, size_t *used);

// The model device tree file that every query loads: "/var/run/model.dtb".
// Test seam: tests and fuzzing point it at a tree of their own.
extern const char *FdtModelPath;

// The model device tree of one query.  Load() reads FdtModelPath the way
// VELMFdtBlobRead does (printing its message on failure) and gives
// false when nothing could be read.  A blob that is shorter than its header,
// fails the header check or claims more bytes than were read is kept but
// walks as a tree without nodes.
class FdtTree {
public:
    FdtTree() = default;
    ~FdtTree();
    FdtTree(const FdtTree &) = delete;
    FdtTree &operator=(const FdtTree &) = delete;

    bool Load();
    const void *Blob() const { return blob_; }
    // The first subnode of node, or a negative value when there is none
    // (always for a rejected blob); the next one after child.
    int First(int node) const;
    int Next(int child) const;

private:
    void *blob_ = nullptr;
    bool usable_ = false;
};

// True when name begins with the kind word (only the word's letters count).
bool FdtNameIsKind(const char *name, const char *kind);

// Test seam: the one-second pause between two looks at the slaves of a
// device-mapper device.  Tests point it at a function of their own.
extern void (*DmSlaveWaitPause)();

// Test seam: where VELMBlockInfoGet takes the block info of a device from
// once its arguments are checked, in its own calling form.  NULL (the
// default): the kernel's attribute file and the copies under /tmp.
extern int (*BlockInfoSource)(const char *key, char *buf, int size, const char *device);

// The directory that the adapter card lookup finds the kernel's "block" and
// "class/net" entries under: "/sys".  Test seam, as FdtModelPath.
extern const char *M2CardSysfsRoot;

// The value of key in a block info copy under /tmp, read only when the copy
// is a regular file of root with one link, opened without following a link
// and without blocking.  As QARNCFileGetKeyValue; an untrusted copy is
// unreadable (-1 with 0x0900).
int BlockInfoCopyKeyGet(const char *path, const char *key, char *buf, int size);

// The first "pcie_slot" node whose "pcie_root" begins the device's
// "pciepath": 1 with the rest of the path behind the root and its separator
// in postfix (4096 bytes, when given; empty when nothing follows the root)
// and the node's name in nodeName (32 bytes, when given); 0 when there is
// none or something cannot be read (a slot without "pcie_root" ends the
// search).
int PcieSlotMatch(const char *device, char *postfix, char *nodeName);

// Appends slot (its next cleared) at the end of list's chain and counts it.
void NVMeSlotListAppend(NVMeSlotList *list, NVMeSlot *slot);
