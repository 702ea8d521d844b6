// The boot flash patching of the installer: the flash image directory, the
// partition table planned for the renewed images, their backup, copy and
// verification, and the maker's flash.  The installer's sources that implement
// or use the topic include it; updt.h, with every topic, is for the tests and
// the fuzz harnesses.
#pragma once

#include "updt_boot.h"

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Boot flash patching
// ---------------------------------------------------------------------------

// One entry of a flash image directory (256 bytes, as the boot loader keeps
// it).  `name` has no NUL when it fills all 16 bytes.
struct FlashDirEntry {
    char name[16];
    uint32_t flashBase;
    uint32_t memBase;
    uint32_t size;
    uint32_t entryPoint;
    uint32_t dataLength;
    uint8_t padding[212];
    uint32_t descCksum;
    uint32_t fileCksum;
};
static_assert(sizeof(FlashDirEntry) == 256, "a flash directory entry is 256 bytes");
static_assert(offsetof(FlashDirEntry, descCksum) == 248, "the checksums end the entry");

#define UPDT_FLASH_BACKUP_DIR "b@ckup"
enum {
    UPDTFlashPartitionMax = 15,     // pairs of the flash partition table
    UPDTMSysPartitionCount = 8,
    UPDTMSysFlashUnits = 967,       // blocks of the maker's flash
    UPDTMSysEraseBlock = 16384,
};

// The maker's flash driver requests on "/dev/mtd0": format (the address of
// a uint32 unit count), partition (eight uint32 block counts), and the
// layout (eight uint32 pairs {size, data length}).
#define UPDT_MSYS_IOCTL_FORMAT 0x40044D18UL
#define UPDT_MSYS_IOCTL_PARTITION 0x40084D19UL
#define UPDT_MSYS_IOCTL_LAYOUT 0x80084D1AUL

// One patching of the boot flash: what its routines share, from the
// caller's tables to the last write, held by the caller and passed to each
// routine that uses it (no routine keeps any of it between calls).  The
// partition table names the devices; the working table of records is the
// caller's, changed in place; the planning finds the erase block size; the
// copy and compare count their bytes against the total.
struct FlashPatch {
    struct Partition {
        char name[64];
        char device[256];
    };
    Partition partitions[UPDTFlashPartitionMax] = {};
    int partitionCount = 0;
    BootFileRecord *records = nullptr;
    int recordCount = 0;
    unsigned eraseBlockSize = 0;   // 0 before any planning
    uint64_t totalBytes = 0;       // 0: no progress is reported
    uint64_t doneBytes = 0;
};

// What a caller sets before the routines below.  The partition table
// replaces the previous one (names end at the first empty one; more than 15
// pairs: -1).  The total is the number of bytes the copy and compare report
// progress against (0: no progress); setting it also zeroes the bytes
// counted so far.
int UPDTFlashPartitionTableSet(FlashPatch &flash, const char *const names[], const char *const devices[], int count);
void UPDTFlashTableSet(FlashPatch &flash, BootFileRecord *records, int count);
void UPDTFlashTotalSet(FlashPatch &flash, uint64_t bytes);

// The device of a partition name in the partition table, or NULL.
const char *SzUPDTGetDeviceByName(const FlashPatch &flash, const char *name);
// The first entry whose name (bounded by its 16 bytes) equals name, or -1.
int GetIdxByName(const char *name, const FlashDirEntry *entries, int count);
// The POSIX checksum and the size of a file as texts (each buffer 32 bytes);
// 0, or -1 when the checksum tool cannot be started.  A word the tool does
// not give stays empty.
int UPDTGetFileCksum(const char *path, char *cksum, char *size);
// 1 for the partitions that are never moved or resized.
int UPDTIsFixedPartition(const char *name);
// Plans the working table for a flash described by its image directory:
// which partitions are renewed, and whether the renewed images fit; 0, or -1.
int UPDTInitPatchInfo(FlashPatch &flash, const FlashDirEntry *entries, int count);
// Moves spare blocks from the richest movable partitions to those that lack
// them, then lays the movable partitions out anew in blocks of
// eraseBlockSize bytes; 0, or -1.
int ErrUPDTAdjustPartitionSize(BootFileRecord *records, int count, unsigned eraseBlockSize);
// Copies every partition to "<update directory>/b@ckup/mtd_<name>"; 0, or -1.
int UPDTBackupOldPartition(const FlashPatch &flash, const FlashDirEntry *entries, int count);
// Block by block, with progress; 0, or -1 (also when the source ends before
// `expected` bytes).
int UPDTCopyFile(FlashPatch &flash, const char *src, const char *dst, long expected, size_t blockSize);
int UPDTVerifyFile(FlashPatch &flash, const char *a, const char *b, long expected, size_t blockSize);
// The maker's flash: planning, format and partitioning, its layout (8, or
// -1), the writes and their rollback.  *repartitioned becomes 1 from the
// moment the flash may have been reformatted.
int UPDTMSysInitPatchInfo(FlashPatch &flash, const FlashDirEntry *entries, int count);
int UPDTMSysFormat(const uint32_t *blockCounts, int count);
int UPDTMSysGetPartitionInfo(const FlashPatch &flash, FlashDirEntry *entries);
int UPDTMSysDoPatch(FlashPatch &flash, const FlashDirEntry *entries, int count, int *repartitioned);
int UPDTMSysRollBack(const FlashDirEntry *entries, int count, int repartitioned);

// (end: Boot flash patching)
