// Filesystems of the device library.  The sources of the library and of the
// installer that implement or use the topic include it; velm.h, with every
// topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"
#include "qarnc_list.h"

// The kind of a mounted filesystem.  Codes without a name are never produced
// (13 stands for a filesystem that has no name of its own here).
enum FSType : int {
    FSTypeVfat = 0,
    FSTypeExt3 = 1,              // also ext2 and tmpfs as the kernel reports them
    FSTypeExt4 = 2,
    FSTypeBtrfs = 3,
    FSTypeNtfs = 5,
    FSTypeCifs = 6,
    FSTypeHfsplus = 7,
    FSTypeIso9660 = 8,
    FSTypeUdf = 9,
    FSTypeGlusterfs = 10,
    FSTypeUbifs = 11,
    FSTypeGvfs = 12,
    FSTypeAufsMagic = 13,
    FSTypeNfs = 14,
    FSTypeExfat = 18,
    FSTypeExt2 = 19,
    FSTypeKvbxVfs = 20,
    FSTypeDedup = 22,
    FSTypeCount = 23,            // slots of the name table
};

// Access of a mounted filesystem.
enum FSAccess : int {
    FSAccessReadWrite = 1,
    FSAccessReadOnly = 2,        // mounted "ro", or marked "corrupt"
};

// One mounted filesystem.  Texts are cut to 255 characters.
struct FSInfo {
    char mountPoint[256];        // the mount point as the caller asked for it
    char device[256];            // the mount table's device field
    uint64_t availBytes;         // room for unprivileged users (f_bavail blocks)
    uint64_t totalBytes;
    int access;                  // FSAccess
    int fsType;                  // FSType
    uint64_t freeInodes;
    uint64_t totalInodes;
};

// Filter of VELMFSPathEnum: a mount point prefix (NULL: any) and an access
// mask (1 read-write mounts, 2 read-only mounts, 3 both; 0: no access test).
struct FSPathFilter {
    const char *prefix;
    int accessMask;
};

// For each mount point of the list, the filesystem mounted there, from the
// last "/proc/mounts" line of that directory (the one that is visible and
// measured).  *out gets an array of mountPoints->nItem slots, in list order,
// each an FSInfo or NULL; the caller frees each record (VELMFSInfoFree) and
// then the array (free).  The number of filled slots, or -1 (*out NULL).
int FSInfoGetAll(const SzList *mountPoints, FSInfo ***out);
// FSInfoGetAll for one mount point: 1 with *info set, 0 when nothing usable
// is mounted there (*info NULL), -1 on failure (*info unchanged).
int VELMFSInfoGet(const char *mountPoint, FSInfo **info);
void VELMFSInfoFree(FSInfo *info);
// Appends every mount point of "/proc/mounts" that passes filter (NULL:
// every one) to *list, each once, judged by its last line; 0, or -1.
int VELMFSPathEnum(const FSPathFilter *filter, SzList **list);
// Bytes available to unprivileged users on the filesystem holding path; 0
// on failure.
uint64_t VELMFSGetFSAvailSize(const char *path);
// Creates every missing directory of path.  replaceNonDir: a component that
// exists and is not a directory (a link that leads to a directory counts as
// one and is never removed) is unlinked and made a directory; otherwise the
// call fails with EEXIST/VelmErrAlreadyExists (last component) or
// ENOTDIR/VelmErrNotDirectory (inner one).  uid and gid both -1: owners left
// alone, else the created directories get them (-1 meaning the process's
// own id).  mode -1: 0777 under the umask; any other mode exactly.  *end,
// when asked for, points into path at the end of the last component handled.
// 0, or -1.
int VELMFSMkdirP(const char *path, const char **end, int replaceNonDir, int uid, int gid, int mode);
