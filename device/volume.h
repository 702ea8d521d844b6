// Volumes of the device library.  The sources of the library and of the
// installer that implement or use the topic include it; velm.h, with every
// topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"

#define VELM_VOLUME_TABLE_PATH "/run/velmstorage/volumetab"

enum VolumeStatus : int {
    VolumeStatusNormal = 1,
    VolumeStatusCrashed = 2,
    VolumeStatusNotSupport = 3,
};

enum VolumeTask : int {
    VolumeTaskIdle = 1,
    VolumeTaskBuilding = 2,
};

enum VolumeContainer : int {
    VolumeContainerCross = 1,
    VolumeContainerInternal = 2,
    VolumeContainerEUnit = 4,
    VolumeContainerOther = 8,
};

// Location bits of a volume table row.
enum VolumeLocation : int {
    VolumeLocationInternal = 1,
    VolumeLocationEUnit = 2,
    VolumeLocationUsb = 4,
    VolumeLocationEsata = 8,
};

// The kind of a volume mount path; internal and expansion-unit codes equal
// the location bits.
enum VolumePathType : int {
    VolumePathNone = 0,
    VolumePathInternal = 1,      // "/volume" and a number
    VolumePathEUnit = 2,         // "/volumeX" and a number
    VolumePathUsb = 4,           // "/volumeUSB..."
    VolumePathSata = 8,          // "/volumeSATA..."
    VolumePathGluster = 0x40,    // "/volumeGluster" and a number
};

// One valid line of the volume table.
struct VolumeTableRow {
    char devPath[128];
    char mountPoint[128];
    int status;                  // VolumeStatus
    int task;                    // VolumeTask
    int container;               // VolumeContainer
    int location;                // VolumeLocation bit
    VolumeTableRow *next;
};

// Answers of a volume table filter rule.
enum VolumeTableFilterAnswer : int {
    VolumeTableKeep = 0,
    VolumeTableDrop = 1,
    VolumeTableKeepAndStop = 2,
    VolumeTableAbandon = 3,
};

// A rule asked for each parsed row, with the filter's datum.
struct VolumeTableFilter {
    int (*rule)(const VolumeTableRow *row, void *datum);
    void *datum;
};

// The result of the full path parse.
struct VolumePathInfo {
    char basePath[128];
    int type;                    // VolumePathType
};

// One volume, joined with what is mounted on its mount point.
struct VolumeInfo {
    int number;
    int type;                    // VolumePathType
    int container;               // VolumeContainer
    int fsType;                  // FSType, -1 when not mounted
    char devPath[32];
    int mounted;
    char mountPoint[32];
    uint64_t availBytes;         // 0 when not mounted
    uint64_t totalBytes;
    int writable;                // mounted, not crashed and not read-only
    VolumeInfo *next;
};

// Flags of the volume listing.
enum VolumeListFlags : int {
    VolumeListGlusterBricks = 1, // also volumes holding gluster bricks of this node
    VolumeListAttribute2 = 2,    // also volumes whose attribute word has bit 2
};

// Reads the volume table (rows in reverse file order) through filter; bad
// lines are logged and skipped.  0 (also without a table: *rows unchanged),
// -1 (bad arguments, unreadable table, or the rule abandoned the reading).
int VELMVolumeTableEnum(VolumeTableRow **rows, const VolumeTableFilter *filter);
// Rule by location: datum points at an int mask of VolumeLocation bits.
int VELMVolumeLocationFilter(const VolumeTableRow *row, void *datum);
void VELMVolumeTableFree(VolumeTableRow *rows);
// 1 with *number and *type for a volume mount path, 0 when path is none,
// -1 for bad arguments.
int VELMVolumePathParse(const char *path, int *number, int *type);
// The volume's base path and type for any path on a volume; 0, or -1.
int VELMVolumePathParseEx(const char *path, VolumePathInfo *info);
// The attribute word of the volume holding path (1 when it has none); 0, -1.
int VELMVolumeAttributeGet(const char *path, int *attr);
// 1 when the volume at path holds gluster bricks of this storage node, 0
// not, negative on failure.
int VELMVolumeIsUsedByGlusterfs(const char *path);
// Appends one VolumeInfo per accepted row to *list; 0, or -1.
int VELMVolumeInternalLibInfoListGet(VolumeInfo **list, const VolumeTableRow *rows, int firstOnly,
                                     int flags);
// Internal and expansion-unit volumes sorted by number, or NULL.
VolumeInfo *VELMVolumeMountVolInfoEnum(int firstOnly, int flags);
// Volumes of the VolumeLocation bits of mask (0: internal), or NULL.
VolumeInfo *VELMVolumeMountVolAllEnum(int firstOnly, int mask, int flags);
VolumeInfo *VELMVolumeInfoListSort(VolumeInfo *list);
void VELMVolumeInfoListFree(VolumeInfo *list);
// 1 when this node has the gluster storage role, 0 not, negative on failure.
int VELMGlusterfsIsStorageNode();
// The node's gluster id into buf (size at least 64): the key/value reader's
// result; 0 when the node has not joined, the role reading when below 1.
int VELMGlusterfsIdGet(char *buf, int size);
