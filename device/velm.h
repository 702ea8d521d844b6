// Device and storage library: disks, ports, slots, partitions, volumes and
// filesystems of the appliance.  Failing functions record what went wrong in
// the calling thread's ErrorRecord (core library) and return -1, 0 or NULL;
// lists and records they hand out belong to the caller, who frees them with
// the free function of the same kind.
#pragma once

#include "qarnc.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// Filesystems
// ---------------------------------------------------------------------------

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

// (end: Filesystems)

// ---------------------------------------------------------------------------
// System device path
// ---------------------------------------------------------------------------

// The block device of the installed system's root partition: "/dev/md0" on
// models that keep it on RAID, "/dev/sata1p1" otherwise, cut to size - 1
// characters.  0, or -1 for a missing buffer or a size below 1.
int VELMDiskSysDevicePathGet(char *buf, int size);

// (end: System device path)

// ---------------------------------------------------------------------------
// Volumes
// ---------------------------------------------------------------------------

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

// (end: Volumes)

// ---------------------------------------------------------------------------
// Boot partition install lock and mounts
// ---------------------------------------------------------------------------

#define VELM_BOOT_MOUNT_POINT "/tmp/bootmnt"
#define VELM_ESP_MOUNT_POINT "/boot/efi"
#define VELM_INSTALL_FLAG_PATH "/proc/sys/kernel/velm_install_flag"

// The install lock: 1 held / done, 0 failed.  A root-only semaphore set;
// each process holds it at most once: the holder's second request fails at
// once, and a release by a process that holds nothing releases nothing.
int VELMBootDevicePresent();
int VELMBootSemGet(int *semId);
int VELMBootSemSignal();
int VELMBootLock();
int VELMBootUnlock();
// Mounts: 0, or -1.  The mount points are made when absent and used only
// as directories of root's (never through a link).  Unmount-and-unlock
// releases the lock in any case and gives -1 when something mounted there
// could not be unmounted.
int VELMBootMount(const char *device, const char *dir);
int VELMBootDeviceMount(const char *device, int mount);
int VELMBootPartitionLock();
int VELMBootPartitionUnlock();
int VELMFactoryPartitionLock();
int VELMFactoryPartitionUnlock();
int VELMBootESPMount(int mount);
// The MTD geometry record (MEMGETINFO); callers read its erase size.
struct MtdInfo {
    uint8_t type;
    uint32_t flags;
    uint32_t size;
    uint32_t eraseSize;
    uint32_t writeSize;
    uint32_t oobSize;
    uint64_t padding;
};
static_assert(sizeof(MtdInfo) == 32, "MtdInfo is the kernel's 32-byte record");
// Fills info (size bytes, at least 32) with the MTD device's record; 0, or -1.
int VELMMTDGetDeviceInfo(const char *device, void *info, int size);

// Seams over the calls that reach the boot devices, for tests and for
// machines without them: each takes the new call and returns the one it
// replaces; NULL restores the system call.  The MTD seam also carries the
// requests of the boot flash code.
using VELMMTDIoctlFn = int (*)(int fd, unsigned long request, void *arg);
VELMMTDIoctlFn VELMMTDIoctlSet(VELMMTDIoctlFn fn);
int VELMMTDIoctl(int fd, unsigned long request, void *arg);
using VELMBootMountFn = int (*)(const char *source, const char *target, const char *fsType, unsigned long flags,
                                const void *data);
VELMBootMountFn VELMBootMountCallSet(VELMBootMountFn fn);

// (end: Boot partition install lock and mounts)

// ---------------------------------------------------------------------------
// System status dump
// ---------------------------------------------------------------------------

// Runs the system's dump tool ("/usr/velm/sbin/velm_system_dump DState") and
// waits for it: 0 whatever its exit status, or the runner's negative result
// when it could not be started, waited for, or was killed.
int VELMSysStatusDump();

// (end: System status dump)

// ---------------------------------------------------------------------------
// Hardware controller, BIOS device and power-on schedule
// ---------------------------------------------------------------------------

#define VELM_BIOS_DEVICE "/dev/velmbios"
#define VELM_HW_VERSION_PATH "/proc/sys/kernel/velm_hw_version"
#define VELM_CONTROLLER_LINE "/dev/ttyS1"

enum { PowerOnScheduleMaxEntries = 100 };

// One wake-up time: minute 0-59, hour 0-23, bit i for weekday i (0-6).
struct PowerOnEntry {
    uint8_t minute;
    uint8_t hour;
    uint8_t weekdays;
};

// The wake-up schedule as the driver takes it (little-endian, 308 bytes).
// The caller's entries are in local time, the driver's in the hardware
// clock's (UTC); entries beyond count are zero.
struct PowerOnSchedule {
    int32_t count;      // entries used, at most 100
    int32_t enabled;    // 0 switches the wake-up timer off
    PowerOnEntry entry[PowerOnScheduleMaxEntries];
};
static_assert(sizeof(PowerOnSchedule) == 308, "the driver's schedule record is 308 bytes");

// One control request to the driver (144 bytes): the text is cut at size
// and at 127 characters, zero-filled, its last byte always zero.
struct HWControlRequest {
    int64_t code;
    int64_t size;
    char data[128];
};
static_assert(sizeof(HWControlRequest) == 144, "the driver's control record is 144 bytes");

// Driver requests; the size of each record is part of its number.
#define VELM_BIOS_IOCTL_POWER_ON_SET 0xc1344b13UL
#define VELM_BIOS_IOCTL_HW_CONTROL 0xc0904b01UL
static_assert(((VELM_BIOS_IOCTL_POWER_ON_SET >> 16) & 0x3FFF) == sizeof(PowerOnSchedule));
static_assert(((VELM_BIOS_IOCTL_HW_CONTROL >> 16) & 0x3FFF) == sizeof(HWControlRequest));

// Control codes that the system itself sends.
enum {
    HWControlWakeTimerOn = 0x5700,
    HWControlWakeTimerOff = 0x5701,
};

// Every request to the BIOS driver goes through one replaceable function, so
// that tests can record what would reach the driver.  Sets it and returns the
// one it replaces; NULL restores the system call.
using VELMHWBiosIoctlFn = int (*)(int fd, unsigned long request, void *arg);
VELMHWBiosIoctlFn VELMHWBiosIoctlSet(VELMHWBiosIoctlFn fn);

// Opens the BIOS driver read-write: the descriptor (the caller closes it), or -1.
int VELMHWBiosDevOpen();
// The kernel's hardware version text, cut at the first "-j" (without one it
// keeps its line end); 0, or -1.
int VELMHWVersionGet(char *buf, int size);
// Sends one control request: over the controller's serial line on models
// with "supportuart2" (the code's command bytes only), else to the driver.
// Types 1-8 and 101-104 are accepted.  0 (the driver's result on the driver
// path), or -1.
int VELMExternalHWExternalControl(int code, int size, const char *data, int type);
// Programs the wake-up schedule (entries in local time) and switches the
// timer on or off; 0, or -1.
int VELMExternalAutoPowerOnHWSet(const PowerOnSchedule *schedule);

// The command bytes of a control code on the serial line (at most 3, into
// out); their number.
int VELMHWControlUartCommand(int code, char out[3]);
// The offset from local time to the hardware clock at `now`, split into
// whole hours and the remaining minutes (both toward zero, with the
// offset's sign; UTC+5:30 gives -5 and -30).
void VELMPowerOnClockOffset(time_t now, int *hours, int *minutes);
// One local entry moved by the clock offset; 0, or -1 (with nothing
// written) for an entry out of range or an offset of a day or more.
int VELMPowerOnEntryConvert(const PowerOnEntry *local, int hourOffset, int minuteOffset, PowerOnEntry *hw);

// (end: Hardware controller, BIOS device and power-on schedule)

// ---------------------------------------------------------------------------
// Service configuration files
// ---------------------------------------------------------------------------

// (end: Service configuration files)

// ---------------------------------------------------------------------------
// Serial numbers
// ---------------------------------------------------------------------------

// (end: Serial numbers)

// ---------------------------------------------------------------------------
// Block devices, partitions and device-mapper
// ---------------------------------------------------------------------------

// (end: Block devices, partitions and device-mapper)

// ---------------------------------------------------------------------------
// Model device tree access
// ---------------------------------------------------------------------------

// (end: Model device tree access)

// ---------------------------------------------------------------------------
// SATA slots
// ---------------------------------------------------------------------------

// (end: SATA slots)

// ---------------------------------------------------------------------------
// M.2 slots and adapter cards
// ---------------------------------------------------------------------------

// (end: M.2 slots and adapter cards)
