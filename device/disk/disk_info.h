// Disk records and enumeration of the device library.  The sources of the
// library and of the installer that implement or use the topic include it;
// velm.h, with every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"

#include <cstddef>
#include <cstdio>

// Where a disk sits: one bit per kind of place.
enum DiskContainer : int {
    DiskContainerInternal = 0x01,
    DiskContainerEBox = 0x02,
    DiskContainerUsb = 0x04,     // also eMMC
    DiskContainerEsata = 0x08,
    DiskContainerCache = 0x20,   // an "ssdcache" NVMe slot, an M.2 SATA disk on a card
    DiskContainerSystem = 0x80,
};

struct DiskLocation {
    int32_t index;               // 1-based within the container (or the slot's position)
    int32_t container;           // one DiskContainer bit; 1 when the port type has none
    int32_t containerIndex;      // the expansion unit's number, else 0
    int32_t partition;           // 0 whole disk, -1 a suffix after "p" that is no number
    int32_t slot;                // PCIe or M.2 slot of NVMe and M.2 SATA disks, else -1
};

// One disk, allocated zeroed; freed with VELMDiskInfoFree.
struct DiskInfo {
    DiskLocation location;
    char name[16];               // sata1: no "/dev/", no partition suffix
    char path[128];              // "/dev/" and the name
    char model[128];
    uint64_t size;               // bytes
    int temperature;             // degrees Celsius; 0 not read, -1 unknown
    int secureErasing;           // 1 while a secure erase runs on it
    int logicalBlockSize;        // bytes; 0 not read
};

// Singly linked, in enumeration order; the list owns its records.
struct DiskList {
    DiskInfo *info;
    DiskList *next;
};

// NULL, or a NULL pointer in it, selects every container.
struct DiskEnumFilter {
    const int *containerMask;    // DiskContainer bits
};

// A disk path in one of the lists of DiskHibernationCheck.
struct DiskPathNode {
    DiskPathNode *next;
    char path[128];
};

// Keeps sleeping disks asleep: their temperature is not read (reported 0).
struct DiskHibernationCheck {
    int mode;                    // 1: read no temperature at all
    const DiskPathNode *eboxDisks;
    const DiskPathNode *usbDisks;
};

// The enumeration cache kept by the hardware event daemon: a headerless
// array of these records, native byte order.
#define SZF_ENUM_DETAIL_LIST "/tmp/enumlist_det"

struct DiskEnumCacheRecord {
    int32_t index;
    int32_t slot;
    int32_t container;
    int32_t containerIndex;
    int32_t partition;
    char name[16];               // NUL-padded
    char path[128];
    char model[128];
    char reserved[4];            // ignored
    uint64_t size;
    int32_t temperature;
    int32_t logicalBlockSize;
};
static_assert(sizeof(DiskEnumCacheRecord) == 312);
static_assert(offsetof(DiskEnumCacheRecord, slot) == 4);
static_assert(offsetof(DiskEnumCacheRecord, container) == 8);
static_assert(offsetof(DiskEnumCacheRecord, containerIndex) == 12);
static_assert(offsetof(DiskEnumCacheRecord, partition) == 16);
static_assert(offsetof(DiskEnumCacheRecord, name) == 20);
static_assert(offsetof(DiskEnumCacheRecord, path) == 36);
static_assert(offsetof(DiskEnumCacheRecord, model) == 164);
static_assert(offsetof(DiskEnumCacheRecord, reserved) == 292);
static_assert(offsetof(DiskEnumCacheRecord, size) == 296);
static_assert(offsetof(DiskEnumCacheRecord, temperature) == 304);
static_assert(offsetof(DiskEnumCacheRecord, logicalBlockSize) == 308);

// A new record of a disk (name or path, a partition suffix allowed): 1 with
// *out; -1.  VELMDiskInfoGet adds the temperature.
int VELMDiskInfoAlloc(const char *dev, DiskInfo **out);
int VELMDiskInfoGet(const char *dev, DiskInfo **out);
void VELMDiskInfoFree(DiskInfo *info);
// Appends a node at the tail; 0, or -1 when nothing was added (the caller
// keeps the record).
int VELMDiskListPush(DiskList **list, DiskInfo *info);
void VELMDiskListFree(DiskList *list);
// Unlinks and frees every node for which drop gives nonzero; the number kept.
int VELMDiskListFilter(DiskList **list, int (*drop)(const DiskList *node));
// Appends the disks of one port type; their count, or -1.
int VELMDiskInternalEnum(DiskList **list, int portType, const DiskHibernationCheck *check);
// A new list of the disks of the selected containers in *out (internal,
// expansion unit, cache, USB, eSATA, system slot); the total, or -1.
int DiskInfoEnum(const DiskEnumFilter *filter, DiskList **out);
// As DiskInfoEnum, from the cache while the hardware event daemon runs.
int VELMDiskInfoEnumCached(const DiskEnumFilter *filter, DiskList **out);
// Writes the cache: 0; -1 (enumeration or writing failed, the old cache
// kept); the disk count when no file could be created.
int VELMDiskInfoEnumSave(const DiskHibernationCheck *check);
// One cache record; 0, or -1.
int VELMDiskInfoEnumRecordWrite(FILE *fp, const DiskInfo *info);
// 0 with *loc; -1 (*loc untouched).
int VELMDiskPathParse(const char *dev, DiskLocation *loc);
int VELMDiskPathLocationGet(const char *dev, DiskLocation *loc);
// 0 with the DiskContainer bit of a port type; -1 (*container untouched).
int VELMDiskPortToContainer(int portType, int *container);
int VELMDiskContainerGet(const char *dev, int *container);
// The partition number (0 without a suffix) with the disk part in disk
// (size bytes); -1.
int VELMDiskPartitionNumGet(const char *dev, char *disk, int size);
// 0 with part without its partition suffix in disk (size above its length); -1.
int VELMDiskPartitionNumRemove(const char *part, char *disk, int size);
// The 0-based position of the device in its USB or SATA slot list; negative.
int VELMDiskDevIndexGet(const char *dev);
