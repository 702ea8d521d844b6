// Shared pieces of the block device and slot functions: the loaded model
// device tree of one query, the pause of the device-mapper slave wait, and
// the reading of block info copies that live under /tmp.
#pragma once

#include "nvme.h"
#include "qarnc_err.h"

#include <cstddef>
#include <cstdlib>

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

// The file and line a log line of a walk carries: those of the slot source
// that walks, so that its messages say where they come from.
using FdtLogSite = QARNCLogSite;
#define FDT_HERE QARNC_HERE

// The model device tree of one query, loaded as FdtTree::Load does; false
// (with "fail to read /var/run/model.dtb" at site) when nothing could be read.
bool FdtTreeLoad(FdtTree &tree, FdtLogSite site);

// The "pciepath" of device and the model tree, for the lookups that match a
// device's path against the roots the tree gives: false when either cannot
// be read (the tree's failure logged at site).
bool FdtTreeLoadForDevice(FdtTree &tree, const char *device, char (&pciePath)[4096], FdtLogSite site);

// Whether the "pcie_root" of node begins path: 1 (the root's length in
// *rootLen when given), 0 when it does not, -1 (with "Fail to get fdt
// property of pcie_root" at site) when the node has none that fits.
int FdtPcieRootLeads(const FdtTree &tree, int node, const char *path, size_t *rootLen, FdtLogSite site);

// The lookups that tell by the root nodes of one kind word whether a device
// sits in such a slot.  decide is asked for each of them in tree order with
// the device's "pciepath" and ends the walk with its answer, 1 or 0, or
// gives -1 to go on.  0 after the last node, for a NULL device ("Bad
// paramter" at site) and when the path or the tree cannot be read.
using FdtSlotDecide = int (*)(const FdtTree &tree, int node, const char *pciePath);
int FdtSlotOfKindAnswer(const char *device, const char *kind, FdtSlotDecide decide, FdtLogSite site);

// The start of the lookups that append their records to the caller's chain
// of records (SataSlot, UsbSlot): the model tree loaded into tree and the
// place behind the chain's last record; NULL for a missing chain ("Bad
// paramter" at site) or a tree that cannot be read.
template <typename Slot>
Slot **FdtChainAppendBegin(FdtTree &tree, Slot **head, FdtLogSite site)
{
    if (head == nullptr) {
        QARNC_LOG_AT(site, LOG_ERR, "Bad paramter");
        return nullptr;
    }
    if (!FdtTreeLoad(tree, site)) {
        return nullptr;
    }
    while (*head != nullptr) {
        head = &(*head)->next;
    }
    return head;
}

// How a child's name is chosen: beginning with a kind word, equal to a name,
// or any child.
enum class FdtMatch { Kind, Exact, Any };

// The children of parent whose names match word, in tree order:
//     for (FdtChildren bay(tree, node, "pmp_slot", FdtMatch::Kind, FDT_HERE); bay.Next();)
// A child whose name cannot be read is logged ("Failed to get fdt name.")
// and passed over.
class FdtChildren {
public:
    FdtChildren(const FdtTree &tree, int parent, const char *word, FdtMatch match, FdtLogSite site);

    // Moves to the next matching child; false after the last.
    bool Next();
    int Node() const { return node_; }
    const char *Name() const { return name_; }
    // The slot number behind the '@' of the child's name; false (with
    // "Fail to get index of <name>") when the name carries none.
    bool SlotNumber(int *number) const;

private:
    const FdtTree &tree_;
    int parent_;
    const char *word_;
    FdtMatch match_;
    FdtLogSite site_;
    int node_ = -1;
    bool started_ = false;
    char name_[32] = "";
};

// A string property of node into buf (size bytes), or a 32-bit one into
// *value: false, with "Fail to get fdt property of NAME" logged at site,
// when the node has none that fits.
bool FdtStrProperty(const void *fdt, int node, const char *property, char *buf, int size, FdtLogSite site);
bool FdtU32Property(const void *fdt, int node, const char *property, int *value, FdtLogSite site);

// A new record of the slot node (zeroed, with the node's slot number):
// NULL when it cannot be allocated (noRoom logged at site) or the node's
// name carries no number (which SlotNumber logs).
template <typename Slot>
Slot *FdtSlotRecordNew(const FdtChildren &node, const char *noRoom, FdtLogSite site)
{
    Slot *slot = static_cast<Slot *>(calloc(1, sizeof(Slot)));
    if (slot == nullptr) {
        QARNC_LOG_AT(site, LOG_ERR, "%s", noRoom);
        return nullptr;
    }
    if (!node.SlotNumber(&slot->slotNumber)) {
        free(slot);
        return nullptr;
    }
    return slot;
}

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

// Frees the records of a slot list (SATA or NVMe) and empties it.
template <typename List>
inline void SlotListFree(List *list)
{
    for (auto *s = list->head; s != nullptr;) {
        auto *next = s->next;
        free(s);
        s = next;
    }
    list->head = nullptr;
    list->count = 0;
}
