/*
 * Turns volume table rows into VolumeInfo records joined with file system details of each mount
 * point. A row is first checked for gluster bricks and attribute bit 2, then its mount point must
 * parse as a volume path. Each kept row gets a zeroed record, filled from the row and, when
 * available, from the file system information. Records are pushed to the front of a local chain,
 * so they come out in reverse row order, and that chain is appended to the end of the caller's
 * list.
 */
#include "fs.h"
#include "volume.h"
#include "qarnc_err.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace {

// Whether a row of an internal or expansion-unit volume is listed: gluster
// bricks and attribute bit 2 keep a volume out unless the flags ask for it.
bool listedByAttributes(const VolumeTableRow *row, int flags)
{
    // USB and eSATA rows skip both attribute checks.
    if (row->location != VolumeLocationInternal && row->location != VolumeLocationEUnit) {
        return true;
    }
    if (VELMVolumeIsUsedByGlusterfs(row->mountPoint) == 1 && !(flags & VolumeListGlusterBricks)) {
        return false;
    }
    int attr = 0;
    // A word that cannot be read drops the row rather than listing it.
    if (VELMVolumeAttributeGet(row->mountPoint, &attr) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to get volume attribute over [%s]", row->mountPoint);
        return false;
    }
    // An attribute of 6 has bit 2, so the row is listed only with VolumeListAttribute2; an
    // attribute of 1 is always listed.
    return !(attr & 2) || (flags & VolumeListAttribute2);
}

// The volume record's texts are shorter than the row's: cut, terminated.
void copyCut(char *dst, size_t size, const char *src)
{
    // The size must be at least 1. A 40-character mount point keeps 31 characters plus the
    // terminator in the 32-byte field.
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void fill(VolumeInfo *v, const VolumeTableRow *row, int number, int type, const FSInfo *fs)
{
    v->number = number;
    v->type = type;
    v->container = row->container;
    copyCut(v->mountPoint, sizeof(v->mountPoint), row->mountPoint);
    copyCut(v->devPath, sizeof(v->devPath), row->devPath);
    if (fs != nullptr) {
        v->mounted = 1;
        v->availBytes = fs->availBytes;
        v->totalBytes = fs->totalBytes;
        v->fsType = fs->fsType;
        // A volume is writable only when it is mounted, not crashed and not mounted read-only.
        v->writable = (row->status == VolumeStatusCrashed || fs->access == FSAccessReadOnly) ? 0 : 1;
    } else {
        v->mounted = 0;
        v->writable = 0;
        v->availBytes = 0;
        v->totalBytes = 0;
        v->fsType = -1;
    }
}

}  // namespace

int VELMVolumeInternalLibInfoListGet(VolumeInfo **list, const VolumeTableRow *rows, int firstOnly, int flags)
{
    if (list == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad Parameters");
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    VolumeInfo *built = nullptr;
    for (const VolumeTableRow *row = rows; row != nullptr; row = row->next) {
        if (!listedByAttributes(row, flags)) {
            continue;
        }
        int number = 0;
        int type = 0;
        if (VELMVolumePathParse(row->mountPoint, &number, &type) < 1) {
            // One row that names no volume path must not hide the others.
            QARNC_LOG(LOG_ERR, "Failed to parse volume path: %s", row->mountPoint);
            continue;
        }
        VolumeInfo *v = static_cast<VolumeInfo *>(calloc(1, sizeof(VolumeInfo)));
        if (v == nullptr) {
            QARNC_LOG(LOG_ERR, "Fail to allocate. errno=%m");
            QARNC_ERR(VelmErrOutOfMemory);
            // Records built so far are freed and *list is left as it was.
            VELMVolumeInfoListFree(built);
            return -1;
        }
        FSInfo *fs = nullptr;
        // A failed lookup still lists the volume, as not mounted.
        if (VELMFSInfoGet(row->mountPoint, &fs) < 0) {
            QARNC_LOG(LOG_ERR, "Failed to get file system information: %s", row->mountPoint);
            fs = nullptr;
        }
        fill(v, row, number, type, fs);
        // fill has copied the values it needs out of fs, so fs can be released right away.
        VELMFSInfoFree(fs);
        v->next = built;
        built = v;
        // Only a listed row counts toward firstOnly; skipped rows do not stop the loop.
        if (firstOnly) {
            break;
        }
    }
    // The walk reaches the end of the existing chain, so the caller's earlier records stay in
    // front.
    VolumeInfo **tail = list;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = built;
    return 0;
}
