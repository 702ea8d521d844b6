/*
 * Shared pieces of the slot and block-device lookups: the test seams, the loaded model device tree
 * and a walker over its children. It also holds property readers that log at the caller's site and
 * the guarded reading of block info copies. An FdtTree is loaded once per query, and FdtChildren
 * walks one parent's subnodes through First and Next, filtering by name. FdtSlotOfKindAnswer
 * combines the two with a caller's decide function. Each message is logged with the calling
 * source's site.
 */
#include "block_info.h"
#include "fdt_model.h"
#include "nvme.h"
#include "slot_internal.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"
#include "qarnc_key_value.h"
#include "qarnc_proc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libfdt.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

void PauseOneSecond()
{
    QARNCProcSleepUs(1000000, nullptr);
}

}  // namespace

void (*DmSlaveWaitPause)() = PauseOneSecond;

const char *FdtModelPath = VELM_MODEL_DTB_PATH;

int (*BlockInfoSource)(const char *key, char *buf, int size, const char *device) = nullptr;

const char *M2CardSysfsRoot = "/sys";

FdtTree::~FdtTree()
{
    // free(NULL) does nothing, so a tree whose Load failed or never ran can still be destroyed.
    free(blob_);
}

bool FdtTree::Load()
{
    void *buf = nullptr;
    size_t capacity = 0;
    size_t used = 0;
    // rc is an errno value, hence strerror(rc) below instead of %m.
    int rc = FdtBlobReadCounted(FdtModelPath, &buf, &capacity, &used);
    if (rc != 0) {
        // NOLINTNEXTLINE(cert-err33-c) a message on standard error
        fprintf(stderr, "Couldn't open blob from '%s': %s\n", FdtModelPath, strerror(rc));
        return false;
    }
    // The blob is kept even when unusable, so the destructor frees it and Blob() returns it; only
    // First and Next refuse to walk it.
    blob_ = buf;
    // libfdt trusts the header's sizes; a truncated or damaged file would
    // be read past its end.
    usable_ = used >= sizeof(struct fdt_header) && fdt_check_header(blob_) == 0 && fdt_totalsize(blob_) <= used;
    // True means bytes were read, not that the tree passed the header checks.
    return true;
}

int FdtTree::First(int node) const
{
    // A rejected blob answers as if the node had no children, so every walk over it ends at once.
    if (!usable_) {
        return -FDT_ERR_NOTFOUND;
    }
    return fdt_first_subnode(blob_, node);
}

int FdtTree::Next(int child) const
{
    if (!usable_) {
        return -FDT_ERR_NOTFOUND;
    }
    return fdt_next_subnode(blob_, child);
}

bool FdtNameIsKind(const char *name, const char *kind)
{
    // Only strlen(kind) bytes are compared, so "pcie_slot@3" and "pcie_slot_x" both match kind
    // "pcie_slot".
    return strncmp(name, kind, strlen(kind)) == 0;
}

bool FdtTreeLoad(FdtTree &tree, FdtLogSite site)
{
    if (!tree.Load()) {
        QARNC_LOG_AT(site, LOG_ERR, "fail to read %s", VELM_MODEL_DTB_PATH);
        return false;
    }
    return true;
}

bool FdtTreeLoadForDevice(FdtTree &tree, const char *device, char (&pciePath)[4096], FdtLogSite site)
{
    // The tree is loaded only after the device's pciepath was read; a failed pciepath read is not
    // logged here.
    return VELMBlockInfoGet("pciepath", pciePath, sizeof(pciePath), device) == 0 && FdtTreeLoad(tree, site);
}

bool FdtStrProperty(const void *fdt, int node, const char *property, char *buf, int size, FdtLogSite site)
{
    if (VELMFdtPropertyStrGet(buf, size, fdt, node, property) != 0) {
        QARNC_LOG_AT(site, LOG_ERR, "Fail to get fdt property of %s", property);
        return false;
    }
    return true;
}

bool FdtU32Property(const void *fdt, int node, const char *property, int *value, FdtLogSite site)
{
    if (VELMFdtPropertyU32Get(value, 0, fdt, node, property) != 0) {
        QARNC_LOG_AT(site, LOG_ERR, "Fail to get fdt property of %s", property);
        return false;
    }
    return true;
}

int FdtPcieRootLeads(const FdtTree &tree, int node, const char *path, size_t *rootLen, FdtLogSite site)
{
    char root[4096];
    if (!FdtStrProperty(tree.Blob(), node, "pcie_root", root, sizeof(root), site)) {
        return -1;
    }
    // The length lets a caller find where the rest of the path begins, e.g. root "/pci0" against
    // path "/pci0/1" gives 1 with length 5.
    size_t len = strlen(root);
    if (rootLen != nullptr) {
        *rootLen = len;
    }
    return strncmp(path, root, len) == 0 ? 1 : 0;
}

int FdtSlotOfKindAnswer(const char *device, const char *kind, FdtSlotDecide decide, FdtLogSite site)
{
    if (device == nullptr) {
        QARNC_LOG_AT(site, LOG_ERR, "Bad paramter");
        // Every failure answers 0, the same answer as for a device in no such slot.
        return 0;
    }
    char pciePath[4096];
    FdtTree tree;
    if (!FdtTreeLoadForDevice(tree, device, pciePath, site)) {
        return 0;
    }
    // Walks the children of the root node (offset 0) whose names begin with kind. decide's -1
    // moves on, and any other value ends the lookup.
    for (FdtChildren slot(tree, 0, kind, FdtMatch::Kind, site); slot.Next();) {
        int answer = decide(tree, slot.Node(), pciePath);
        if (answer >= 0) {
            return answer;
        }
    }
    return 0;
}

FdtChildren::FdtChildren(const FdtTree &tree, int parent, const char *word, FdtMatch match, FdtLogSite site)
    : tree_(tree), parent_(parent), word_(word), match_(match), site_(site)
{
}

bool FdtChildren::Next()
{
    for (;;) {
        // The first call asks for the parent's first subnode and later calls for the sibling after
        // the current node, so a walker never restarts.
        node_ = started_ ? tree_.Next(node_) : tree_.First(parent_);
        started_ = true;
        // A negative offset is libfdt's end or error; name_ is cleared so Name() no longer reports
        // the last child.
        if (node_ < 0) {
            name_[0] = '\0';
            return false;
        }
        // node_ is already set, so after an unreadable name the next pass continues from the
        // sibling after it.
        if (VELMFdtNameGet(name_, sizeof(name_), tree_.Blob(), node_) != 0) {
            QARNC_LOG_AT(site_, LOG_ERR, "Failed to get fdt name.\n");
            continue;
        }
        // With Any the word is never read, so it may be NULL for that mode.
        if (match_ == FdtMatch::Any || (match_ == FdtMatch::Kind && FdtNameIsKind(name_, word_)) ||
            (match_ == FdtMatch::Exact && strcmp(name_, word_) == 0)) {
            return true;
        }
    }
}

bool FdtChildren::SlotNumber(int *number) const
{
    if (VELMFdtSlotNumGet(number, name_) != 0) {
        QARNC_LOG_AT(site_, LOG_ERR, "Fail to get index of %s", name_);
        return false;
    }
    return true;
}

int BlockInfoCopyKeyGet(const char *path, const char *key, char *buf, int size)
{
    if (QARNCFileIsTrustedMarker(path) != 1) {
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    // The checks again on what was opened: the name may have been swapped
    // since it was looked at.
    QARNCFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    // Requires a regular file owned by uid 0 with exactly one link. O_NOFOLLOW makes open fail on
    // a symlink, and O_NONBLOCK keeps a FIFO at that name from blocking the open.
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1) {
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    char opened[64];
    // Reading through /proc/self/fd/N reaches the very file already checked, not whatever the name
    // points to now; fd stays open until the function returns.
    snprintf(opened, sizeof(opened), "/proc/self/fd/%d", fd.get());
    return QARNCFileGetKeyValue(opened, key, buf, size, 0);
}

void NVMeSlotListAppend(NVMeSlotList *list, NVMeSlot *slot)
{
    // next is cleared first, so a slot taken from another chain does not carry its old tail along.
    slot->next = nullptr;
    NVMeSlot **end = &list->head;
    // The list keeps no tail pointer, so the end is found by walking from head on each append.
    while (*end != nullptr) {
        end = &(*end)->next;
    }
    *end = slot;
    ++list->count;
}
