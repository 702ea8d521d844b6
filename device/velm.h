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

// The install lock: 1 held / done, 0 failed.  A root-only semaphore set (a
// set that another user made at its key is removed and root's own made);
// each process holds it at most once: the holder's second request fails at
// once, and a release by a process that holds nothing releases nothing.
int VELMBootDevicePresent();
int VELMBootSemGet(int *semId);
int VELMBootSemSignal();
int VELMBootLock();
int VELMBootUnlock();
// Mounts: 0, or -1.  The mount points are made when absent and used only
// as directories of root's (never through a link; another user's entry at
// the name is moved aside first).  While mounted, the mounted root is open
// to root alone.  Lock-and-mount first unmounts what a dead holder left
// mounted at the mount point.  An unmount that stays busy is detached after
// a short while; unmount-and-unlock releases the lock in any case and gives
// -1 when something mounted there could not be unmounted.
int VELMBootMount(const char *device, const char *dir);
int VELMBootDeviceMount(const char *device, int mount);
int VELMBootPartitionLock();
int VELMBootPartitionUnlock();
int VELMFactoryPartitionLock();
int VELMFactoryPartitionUnlock();
int VELMBootESPMount(int mount);
// 1 when something is mounted on dir (this process's mount table), 0 when
// not, -1 when the table cannot be read.
int VELMBootIsMounted(const char *dir);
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
using VELMBootUmountFn = int (*)(const char *target, int flags);
VELMBootUmountFn VELMBootUmountCallSet(VELMBootUmountFn fn);
// The pause between two tries of a busy unmount, in milliseconds.
using VELMBootWaitFn = void (*)(int ms);
VELMBootWaitFn VELMBootWaitSet(VELMBootWaitFn fn);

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
// One request to the BIOS driver through that function (for callers outside
// the hardware controller).
int VELMHWBiosIoctl(int fd, unsigned long request, void *arg);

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

// Each service S has a base file, and may have an override and a runtime
// file, each holding one JSON object.  The merged configuration is the base
// object with every top-level key of the override, then of the runtime
// object, put in its place (whole values, nothing merged below the top).
// JSON objects are json-c's; the caller releases those it is handed
// (json_object_put).

struct json_object;

#define VELM_SERVICE_CFG_DIR "/usr/velm/etc/velmservice.d"
#define VELM_SERVICE_CFG_ERROR_DIR "/usr/velm/etc/velmservice.d/error"

enum ServiceCfgFileType : int {
    ServiceCfgFileBase = 0,       // "/usr/velm/etc/velmservice.d/%s.cfg", must pass validation
    ServiceCfgFileOverride = 1,   // "/usr/velm/etc/velmservice.override/%s.cfg"
    ServiceCfgFileRuntime = 2,    // "/run/velmservice/service/%s.cfg"
};

// How a service runs at boot.
enum ServiceRunkey : int {
    ServiceRunkeyStart = 1,
    ServiceRunkeyStop = 2,
    ServiceRunkeyPause = 3,
};

// A string array of the configuration that can be read and rewritten by its
// type bit: the key, the top-level key holding it (NULL: the top level) and
// the file a change is written to.
struct ServiceCfgInfoType {
    int bit;
    const char *key;
    const char *parent;
    int fileType;   // ServiceCfgFileType
};

// The type bits of ServiceCfgInfoType.
enum ServiceCfgInfoBit : int {
    ServiceCfgInfoVolume = 0x1,
    ServiceCfgInfoShare = 0x2,
    ServiceCfgInfoUpstart = 0x4,
    ServiceCfgInfoSysv = 0x8,
    ServiceCfgInfoRequiredService = 0x10,
    ServiceCfgInfoConflictService = 0x20,
    ServiceCfgInfoFirewallSection = 0x40,
    ServiceCfgInfoCustom = 0x80,    // the runtime file's top-level "custom"
    ServiceCfgInfoRequestService = 0x100,
};

// The path of one file of a service into buf; 0, or -1 (0x0D00 for another
// type or a name holding '/', 0x0100 when the path does not fit).
int VELMServiceCfgConfigPathGet(int fileType, const char *service, char *buf, int size);
// One file's object, or NULL.  A missing or unparsable override or runtime
// file reads as an empty object; one that holds something other than an
// object is deleted.  The base file must exist, be an object and pass
// validation.
json_object *VELMServiceCfgRootObjectGet(const char *service, int fileType);
// The merged configuration, or NULL when the base file is not usable.
json_object *VELMServiceCfgMergedObjectGet(const char *service);
// Every top-level key of src replaces the same key of dst, the value shared.
void VELMServiceCfgObjectMerge(json_object *src, json_object *dst);
// Writes obj to the service's file of that type; 0, or -1.
int VELMServiceCfgRootObjectSet(const char *service, json_object *obj, int fileType);
// Writes obj pretty-printed to path (directories made) through a temporary
// file and rename, mode 0644; 0, or -1 with the old file kept.
int VELMServiceCfgFileWrite(const char *path, json_object *obj);
// 0 when the base file at path is JSON and passes the table of keys; -1 with
// 0x4000 when it does not, 0x0700 / 0x8100 when it cannot be read.
int VELMServiceCfgValidate(const char *path);
// Appends the paths of the valid base files; a file found bad is moved to
// the error directory.  0, or -1.
int VELMServiceCfgEnum(SzList **list);
// Appends the names of the services with valid base files; 0, or -1.
int VELMServiceEnum(SzList **list);
// A top-level string of the merged configuration into buf: 1 found, 0
// absent, -1 error or not a string.
int VELMServiceCfgStringValueGet(const char *service, const char *key, char *buf, int size);
// The service's ServiceRunkey; 0, or -1.
int VELMServiceCfgServiceRunkeyGet(const char *service, int *runkey);
int VELMServiceIsEnabled(const char *service);
int VELMServiceIsPackage(const char *service);
// The table of type bits, ended by a row with bit 0.
const ServiceCfgInfoType *VELMServiceCfgInfoTypeTableGet();
// Appends each string of the array under key that the list lacks: the
// list's item count, 0 when the key is absent or no array, -1 bad arguments.
int VELMServiceCfgListGetFromArray(json_object *obj, const char *key, SzList **list);
// Appends the strings of the entry of that type bit; 0, or -1.
int VELMServiceCfgConfigInfoGet(const char *service, int typeBit, SzList **list);
// Replaces the entry's array in its file by the list's items (an empty or
// missing list deletes the key); 0, or -1.
int VELMServiceCfgConfigInfoSet(const char *service, int typeBit, const SzList *list);

// (end: Service configuration files)

// ---------------------------------------------------------------------------
// Serial numbers
// ---------------------------------------------------------------------------

#define VELM_KERNEL_SERIAL "/proc/sys/kernel/velm_serial"
#define VELM_KERNEL_CUSTOM_SERIAL "/proc/sys/kernel/velm_custom_serial"
#define VELM_CHASSIS_SERIAL_FILE "/tmp/velm-chassis-serial-number"
#define VELM_DORX_SERIAL_FILE "/usr/velm/etc/velmdorx/serial"

// The kinds of VELMDsinfoGetSerialNumber.
enum SerialNumberKind : int {
    SerialNumberPlain = 0,
    SerialNumberCustom = 1,
};

// The one signature of the serial-number getters, so that a caller can hold
// the one it chose: the serial number as text (at most 35 characters) into
// buf of size bytes; 0, or -1.
using SerialNumberGetter = int (*)(char *buf, int size);

// The kernel's serial number of a kind.  0, or -1 (0x0D00 bad arguments or
// a number that does not fit, buf then zeroed; open and read failures and a
// kind other than 0 or 1 leave the error record alone).
int VELMDsinfoGetSerialNumber(char *buf, int size, int kind);
// HA-aware getters: the pair's serial number while HA runs, -1 on a
// dual-head system without HA, else the appliance's own.
int VELMSerialNumberGet(char *buf, int size);
int VELMCustomSerialNumberGet(char *buf, int size);
// The appliance's own serial numbers.
int VELMSerialNumberBasicGet(char *buf, int size);
int VELMCustomSerialNumberBasicGet(char *buf, int size);
// The first line of the chassis serial file (only as root left it), trimmed
// and cut to the buffer.  0, or -1 (0x0D00, 0x0900, 0x0A00).
int VELMDsinfoGetChassisSerialNumber(char *buf, int size);
// 0: this system is no virtual instance.
int VELMIsDorx();
// The virtual instance's serial number, as the kernel's is read.  0, or -1
// (0x0D00, 0x0900, 0x0A00).
int VELMDorxGetSerialNumber(char *buf, int size);

// (end: Serial numbers)

// ---------------------------------------------------------------------------
// Block devices, partitions and device-mapper
// ---------------------------------------------------------------------------

// A disk is named by its kernel block device name (sata1, nvme0n1, usb2),
// with or without "/dev/" and with "p" and a number for a partition.  Its bus
// position is read from its block info: the key/value text that the kernel
// publishes for it, or a copy kept under "/tmp/block/" after it went away.

#define VELM_BLOCK_INFO_SYSFS_FMT "/sys/block/%s/device/velm_block_info"
#define VELM_BLOCK_INFO_SNAPSHOT_FMT "/tmp/block/%s"
#define VELM_BLOCK_INFO_TICKET_FMT "/tmp/block/%s.remove"

// The partition number of szDevPartName (0 when the name has none) with the
// disk name (up to the first "p", at most cbDevName - 1 characters) in
// szDevName; -1 for bad arguments (0x0D00) or an empty name.
int VELMDevPartition(const char *szDevPartName, char *szDevName, int cbDevName);
// The disk name of a path (no "/dev/", no partition suffix); 0, or -1 (also
// when cbDevName is not above the length of the whole path).
int VELMDevNameGet(const char *szPath, char *szDevName, int cbDevName);
// 1 when the device's major number is the device-mapper's of
// "/proc/devices" (searched until found once per process), else 0.
int VELMDiskIsDmDevice(const char *szDevice);
// *ppslDiskList gets a new list (the caller frees it) with the physical disks
// under the device, or the device itself when it is no device-mapper device.
// A device-mapper device is looked at up to 22 times one second apart until
// its slaves directory lists one or two disks.  0, or -1.
int VELMDiskDmSlaveEnum(const char *szDevice, SzList **ppslDiskList);
// The one physical disk under the device (the first slave with multipath
// support, else the device's own disk name), cut to cbDiskName; 0, or -1.
int VELMDiskDmPhysicalDiskGet(const char *szDevice, char *szDiskName, int cbDiskName);
// The disks under the device in a new list (*ppslDiskList); 0, or -1.
int VELMDiskDmSlaveListGet(const char *szDevice, SzList **ppslDiskList);
// The value of key in the block info of the device's physical disk, into buf
// (size bytes).  A readable sysfs file is final; only an unreadable one sends
// the reader to the snapshot and then the remove ticket, which count only as
// root-owned regular files with one link.  0, or -1 (0x2000 for an absent or
// empty key, 0x2A00 when no file can be read).
int VELMBlockInfoGet(const char *key, char *buf, int size, const char *device);
// The block info "unique" (the model of the expansion unit holding the
// disk), cut to size; 0, or -1.
int VELMBlockInfoUniqueGet(const char *device, char *buf, int size);
// 1 with the block info "form_factor" in buf (32 bytes), else 0.
int VELMBlockInfoFormFactorGet(const char *device, char *buf);

// (end: Block devices, partitions and device-mapper)

// ---------------------------------------------------------------------------
// Model device tree access
// ---------------------------------------------------------------------------

// The model's flattened device tree says where drive bays, M.2, NVMe and
// PCIe slots, USB, eSATA and expansion-unit ports sit on the buses, which
// expansion units the model accepts and how disks lie behind each accepted
// unit and adapter card.  Each query loads the file afresh and releases it.
// Root nodes are picked by kind word (a name that begins with it) or by exact
// name; slot nodes are named "<kind>@<number>".

#include <cstddef>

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

// (end: Model device tree access)

// ---------------------------------------------------------------------------
// SATA slots
// ---------------------------------------------------------------------------

// A SATA device (a block device whose name contains "sata") sits in an
// internal bay, the system slot, behind an eSATA or expansion-unit cable
// port, in a bay of an expansion unit behind such a port, or in an M.2 SATA
// position of an adapter card.

// Where a SATA record is.
enum SataSlotKind : int {
    SataSlotInternal = 1,        // "internal_slot"
    SataSlotPort = 2,            // "esata_port", "cx4_port"
    SataSlotEBoxBay = 3,         // a bay of an expansion unit behind a port
    SataSlotSystem = 4,          // "system_slot"
    SataSlotM2Card = 5,          // an M.2 SATA position on an adapter card
};

// The protocol node a record was made from: it decides which fields the
// record has and so which of them are compared with a disk.
enum SataProtocolId : int {
    SataProtocolAhci = 0,        // "ahci": root and ATA port
    SataProtocolAhciRtk = 1,     // "ahci_rtk": ATA port (SoC controller)
    SataProtocolAhciMvebu = 2,   // "ahci_mvebu": ATA port (SoC controller)
    SataProtocolMv14xx = 3,      // "mv14xx": root and phy
};

struct SataSlot {
    int slotNumber;              // slot node number; unit bay; card position
    char ahciPcieRoot[32];       // "ahci" root; for kind 5 the disk's own path
    int ataPort;
    char mvPcieRoot[32];
    int phy;
    int kind;                    // SataSlotKind
    int protocol;                // SataProtocolId
    SataSlot *next;
};

// Records in tree order; the caller frees them along the chain.
struct SataSlotList {
    int count;
    SataSlot *head;
};

// The bus position of one SATA device from its block info; numbers are -1
// when their key cannot be read (isVelmPmp and pciePath are then left alone).
struct SataBlockInfo {
    char pciePath[4096];
    int ataPortNo;
    int phy;
    int isVelmPmp;
    int pmpLink;
    int emid;
};

// The protocol subnodes that make records, with what each fills in.
struct SataProtocol {
    const char *name;
    int id;                      // SataProtocolId
    // 0, or -1 when the node gives no usable record.
    int (*fill)(const void *fdt, int node, SataSlot *slot);
};
extern const SataProtocol SataProtocolTable[4];

void VELMSataBlockInfoGet(SataBlockInfo *info, const char *device);
// Every SATA record of the model appended to list (which starts empty); 0, or
// -1 (the records made so far stay for the caller to free).
int VELMSataModelSpecGet(SataSlotList *list);
// 0 with a copy of the record that holds the device (next not to be
// followed); -1.
int VELMSataSlotInfoGet(const char *device, SataSlot *slot);
// A new heap record of kind 5 for a device on an adapter card, or NULL.
SataSlot *VELMSataM2CardSlotInfoGet(const SataBlockInfo *info, const char *device, const char *postfix);
// Turns a kind 2 record into the unit bay that holds the device, when one
// of the units with further chips has a matching bay; 0 (also unchanged), -1.
int VELMSataEBoxSlotInfoGet(const SataBlockInfo *info, const char *device, SataSlot *slot);
// The zero-based position (slotNumber - 1), or -1.
int VELMSataDevIndexGet(const char *device);
// The record's kind, 0 when the device has none.
int VELMSataDevPortCheck(const char *device);

// (end: SATA slots)

// ---------------------------------------------------------------------------
// M.2 slots and adapter cards
// ---------------------------------------------------------------------------

// An M.2 adapter card in a PCIe slot carries a PCIe switch with M.2 NVMe or
// SATA positions (and on one card a network controller) behind it.  The card
// is known by the PCI identity of its switch.

enum M2CardModelId : int {
    M2CardModelA = 0,
    M2CardModelB = 1,
    M2CardModelC = 2,
    M2CardModelD = 3,
    M2CardOnBoard = 4,           // on the board or on a card not known here
    M2CardUnsupported = 5,       // no kind of device that a card can hold
};

// One known card: its model id, the path components to cut from a device's
// resolved sysfs path to reach the switch (-1: never on this card), the
// switch's identity and, for rows without subsystem ids, a test on one word
// of the switch's configuration space.
struct M2CardIdRow {
    int modelId;
    int depthSata;               // names with "sata" or "nvc"
    int depthNvme;
    int depthEth;
    const char *vendor;
    const char *device;
    const char *subsystemVendor; // NULL: the configuration word decides
    const char *subsystemDevice;
    long configOffset;
    uint32_t configMask;
    int configShift;
    uint32_t configValue;
};
extern const M2CardIdRow M2CardIdTable[4];

// The card holding a block device (name or path) or network interface: 0..3,
// 4 none known, 5 a name of no supported kind.
int VELMM2AdapterCardModelGet(const char *name);
// "M2CARD-A".."M2CARD-D" for 0..3, "ON-BOARD" for 4, NULL otherwise.
const char *VELMM2AdapterCardNameGet(int m2cModelID);
// The first row whose identity the PCI device directory has: 0..3, 4, or 5.
int VELMM2AdapterCardModelGetByPciPath(const char *pciDir);
// 1 when the PCI device directory has the row's identity, else 0.
int VELMM2AdapterCardMatch(const char *pciDir, const M2CardIdRow *row);
// 1 when the first word of the file begins with expected, else 0.
int VELMM2AdapterCardSysfsMatch(const char *path, const char *expected);
// 1 when the name contains "sata" and the device sits in a PCIe slot.
int VELMSataDevIsM2Card(const char *device);
// 0 with the PCIe slot number and the card position; -1.
int VELMM2SataDevLocGet(const char *device, int *slot, int *index);

// (end: M.2 slots and adapter cards)

// ---------------------------------------------------------------------------
// NVMe slots
// ---------------------------------------------------------------------------

// An NVMe device sits in a U.2 bay (an "internal_slot" node whose
// "protocol_type" is "nvme"), a built-in M.2 slot ("nvme_slot") or an M.2
// position of an adapter card in a PCIe slot ("m2_card" under the card's
// node).  A device belongs to the first record whose pciePath occurs
// anywhere in its block info "pciepath".

// Where an NVMe record is.
enum NVMeSlotKind : int {
    NVMeSlotM2Card = 1,          // an M.2 position on an adapter card
    NVMeSlotBuiltIn = 2,         // "nvme_slot"
    NVMeSlotU2Bay = 3,           // "internal_slot" with "protocol_type" "nvme"
};

// The use of an NVMe port, from its "port_type" text (exact words).
enum NVMePortType : int {
    NVMePortOther = 0,
    NVMePortInvalid = 1,         // "invalid"
    NVMePortInternal = 2,        // "internal"
    NVMePortSsdCache = 3,        // "ssdcache"
};

struct NVMeSlot {
    char pciePath[32];           // the slot's "pcie_root"; a card position's
                                 // "pcie_postfix" cut to 31 characters
    int slotNumber;              // the slot node's number; the card position
    int portType;                // NVMePortType
    int kind;                    // NVMeSlotKind
    NVMeSlot *next;
};

// Records in tree order (heap blocks); the caller frees them along the chain,
// also after a failure, when the records made so far stay in the list.
struct NVMeSlotList {
    int count;
    NVMeSlot *head;
};

// 1 when the model supports NVMe and the name contains "nvme", else 0.
int VELMNVMeCheckSupportNVMeSSD(const char *device);
// The controller-namespace name of a path (no "/dev/", nothing from the
// first "p" on); 0, or -1 (also when cbDevName is not above the length of
// the whole path, or the name begins with "p").
int VELMNVMeDevNameGet(const char *szPath, char *szDevName, int cbDevName);
// NVMePortType of a "port_type" text.
int VELMNVMePortTypeParse(const char *text);
// 1 when the device sits in a bay whose "protocol_type" begins with "nvme",
// else 0.
int VELMNVMeIsInternalSlot(const char *device);
// The records of the device's kind of place (card positions, U.2 bays or
// built-in slots) in list; 0 (also with none), or -1.
int VELMNVMeModelSpecGet(NVMeSlotList *list, const char *device);
// The positions of the adapter card that holds the device in list; 0, or -1.
int VELMNVMeM2CardSlotSpecGet(NVMeSlotList *list, const char *device);
// 0 with a copy of the record that holds the device (next cleared); -1.
int VELMNVMeSlotInfoGet(const char *device, NVMeSlot *slot);
// 0 with the PCIe slot number (-1 for a U.2 bay, 0 for a built-in slot) and
// the index (the record's slotNumber); -1.
int VELMNVMeDevLocGet(const char *device, int *slot, int *index);
// The record's portType, 0 when the device has no record.
int VELMNVMeDevPortCheck(const char *device);
// 1 when the device's record is a U.2 bay, else 0.
int VELMNVMeDevIsU2Slot(const char *device);

// (end: NVMe slots)

// ---------------------------------------------------------------------------
// USB slots
// ---------------------------------------------------------------------------

// A USB port is a "usb_slot" node whose "usb2" and "usb3" subnodes give the
// USB paths of its two connections.  A port path holds a device whose
// "usb_path" begins with it, unless the match ends inside a number ("1-1"
// holds "1-1.4" and "1-1:1.0", not "1-10"); an empty port path holds none.

struct UsbSlot {
    int slotNumber;
    char usb2Port[32];           // empty when the node has no "usb2"
    char usb3Port[32];           // empty when the node has no "usb3"
    UsbSlot *next;
};

// One record per "usb_slot" node appended to *head (empty on entry); 0, or
// -1 (the records made so far stay for the caller to free).
int VELMUsbModelSpecGet(UsbSlot **head);
// The block info "usb_path" into buf (32 bytes) when it can be read, else
// buf is left as it was.
void VELMBlockInfoUsbPathGet(char *buf, const char *device);
// 0 with a copy of the port that holds the device (next cleared); -1.
int VELMUsbSlotInfoGet(const char *device, UsbSlot *slot);
// The port's slotNumber - 1, or -1.
int VELMUsbDevIndexGet(const char *device);

// (end: USB slots)

// ---------------------------------------------------------------------------
// Expansion-unit ports
// ---------------------------------------------------------------------------

// Expansion units hang on "esata_port" and "cx4_port" nodes.  A port record
// is a SataSlot holding only the "pcie_root" and "ata_port" of one "ahci"
// subnode (slotNumber and kind 0); one port number may have several.

// A record per "ahci" subnode of every port node numbered port, appended to
// *head (empty on entry); 0 when at least one was added, else -1.
int VELMSataExternalPortSlotListGet(SataSlot **head, int port);
// 0 when a record of the chain has wanted's root (whole string) and ATA
// port; -1.
int VELMSataSlotListFind(const SataSlot *head, const SataSlot *wanted);
// 0 with the number of the port (a SATA record of kind 2) at this PCIe path
// and ATA port; -1 (also when the first record there is of another kind).
int VELMEBoxPortIndexGet(const char *pciePath, int ataPort, int *port);
// 0 with the number of the port behind which the SATA device sits; -1.
int VELMEBoxIndexGet(const char *device, int *port);
// 0 with the comma-separated "/dev/" paths of the unit bay disks of unit
// emid behind port, in the sorted order of the block device names, in out
// (size bytes; only whole paths are copied); -1.
int VELMEBoxDevListGetByPort(int port, int emid, char *out, int size);

// (end: Expansion-unit ports)

// ---------------------------------------------------------------------------
// Root section and NVMe controller data
// ---------------------------------------------------------------------------

#include <sys/types.h>

// The root section: the effective group and user ids raised to 0 around one
// privileged action (starting a tool, reading a root-only file) and put back
// at once.  Each change is logged to the authentication facility.  A section
// keeps the ids it found, so a nested section restores the outer ones.
struct CriticalSection {
    uid_t euid;
    gid_t egid;
};
// Remembers the effective ids in *section and raises them to 0.  errno is 0
// when nothing failed, EPERM when an id could not be raised (the ERROR lines
// are logged and the caller goes on with the ids it has).
void ENTERCriticalSection(CriticalSection *section);
// Puts back the ids that ENTERCriticalSection found.  errno is 0, or EPERM
// when a step failed; the user id is restored even when the group id could
// not be.
void LEAVECriticalSection(const CriticalSection *section);

// NVMe controller data read through "/usr/sbin/nvme" with "--raw-binary".
constexpr char VELM_NVME_TOOL[] = "/usr/sbin/nvme";
constexpr char VELM_PCI_VENDOR_IDS_FILE[] = "/usr/velm/etc.defaults/pci_vendor_ids.conf";
constexpr int VELM_NVME_IDENTIFY_SIZE = 4096;
constexpr int VELM_NVME_SMART_LOG_SIZE = 512;

// "/dev/" followed by the name, or a path beginning with "/dev" unchanged
// (cut to the buffer); 0, or -1.
int VELMNVMeDevPrefixAdd(const char *device, char *buf, int size);
// Runs the tool with subCommand for the device as root and reads exactly
// size bytes of its output into buf; 0, or -1 (buf may then hold a partial
// block).  The tool's exit status is not looked at.
int VELMNVMeCmdRawBinaryGet(const char *device, const char *subCommand, char *buf, int size);
// The 4096 bytes of Identify Controller data; 0, or -1.
int VELMNVMeIdentifyCtrlGet(const char *device, char *buf);
// The firmware revision (8 bytes) and serial number (20 bytes) as strings,
// blanks kept, cut to each buffer's size less one; 0, or -1.
int VELMNVMeFirmAndSerialRead(const char *device, char *firmware, int firmwareSize, char *serial,
                              int serialSize);
// The model number (40 bytes) as a string, blanks kept; 0, or -1.
int VELMNVMeDiskModelGet(const char *device, char *buf, int size);
// The vendor name: the maker's own for its drives, otherwise the PCI vendor
// id's entry in the vendor file; 0, or -1 with buf cleared.
int VELMNVMeDiskVenderGet(const char *device, char *buf, int size);
// The composite temperature in degrees Celsius, or -1.
int VELMNVMeTemperatureGet(const char *device);

// (end: Root section and NVMe controller data)

// ---------------------------------------------------------------------------
// Disk ports and adapter card configuration
// ---------------------------------------------------------------------------
// Adapter cards may carry a kind of device ("sup_sata", "sup_nvme") only
// where the shipped configuration says so for the host model.
#define VELM_ADAPTER_CARD_CONF_SHIPPED "/usr/velm/etc.defaults/adapter_cards.conf"
#define VELM_ADAPTER_CARD_CONF_HOST "/run/adapter_cards.conf"

// 1 when the card model supports the kind of device on this host model, 0
// not, -1 (also when the card and kind have no entry).  The host's digest
// is built from the shipped file when it is not a regular file, and never
// refreshed while it stays.
int VELMExternalAdapterCardConf(const char *card, const char *kind);
// Listings by port that append to the caller's list (which must exist):
// the disks that can hold the system (system slot disks with
// "root_on_isolated_disk", expansion-unit disks on a dual-head system, else
// internal ones), in (unit number, index) order, leaving out names already
// in the list; 0, or -1.
int VELMExternalDiskSysInstallableEnum(SzList **list);
// The M.2 SATA disks on adapter cards (none with "blockm2sata") and the
// NVMe devices outside U.2 bays; the whole list is sorted.  0, or -1.
int VELMExternalDiskM2Enum(SzList **list);
// The NVMe devices in U.2 bays; the whole list is sorted.  0, or -1 (also
// without NVMe support).
int VELMExternalDiskU2Enum(SzList **list);
// The internal bay disks that are neither on an M.2 card nor NVMe devices,
// in port-list order; 0, or -1.
int VELMExternalDiskInternalSataEnum(SzList **list);

// Every block device is attached through a kind of port, named from its
// kernel name (sata1, nvme0n1, usb1, velmboot; no "/dev/") and the model's
// slot description.

enum DiskPortType : int {
    DiskPortUnknown = 0,
    DiskPortInternal = 1,        // an internal bay (SATA kind 1 or an internal NVMe slot)
    DiskPortEsata = 2,           // SATA kind 2
    DiskPortEBox = 3,            // a bay of an expansion unit (SATA kind 3)
    DiskPortUsb = 4,
    DiskPortBoot = 5,            // "velmboot"
    DiskPortIscsi = 6,
    DiskPortCache = 7,           // an "ssdcache" NVMe slot or an M.2 SATA disk on a card
    DiskPortRemovable = 8,       // never given by the port check; counted as USB
    DiskPortEmmc = 9,            // "mmcblk"
    DiskPortBlocked = 10,        // on an adapter card that may not carry it
    DiskPortSystem = 11,         // SATA kind 4
};

// The port type by name alone (first match of "mmcblk", "iscsi", "velmboot",
// "usb", then the SATA or NVMe slot); 0 for none or unknown.
int VELMExternalDiskPortCheckV2(const char *device);
// As VELMExternalDiskPortCheckV2, but 10 when the device is blocked.
int VELMExternalDiskPortCheck(const char *device);
// Expands every glob pattern and appends the last path component of each
// match to *out when its port type is one of types (count entries), or, with
// types NULL and count 0, when it is not blocked.  0, or -1.
int VELMDiskPathGlobAndPortCheck(const SzList *patterns, const int *types, int count, SzList **out);
// Appends the block devices of one port type to *list and sorts it; 0, or -1
// (also for the types 8, 9 and 10, which have no pattern).
int VELMExternalDiskPortEnum(int portType, SzList **list);

// (end: Disk ports and adapter card configuration)

// ---------------------------------------------------------------------------
// Disk records and enumeration
// ---------------------------------------------------------------------------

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

// (end: Disk records and enumeration)

// ---------------------------------------------------------------------------
// Disk identity
// ---------------------------------------------------------------------------

// The transport class of a disk.
enum DiskScsiProtocol : int {
    DiskProtocolAtaOrSas = 0,    // a physical SATA or SAS disk
    DiskProtocolSata = 1,
    DiskProtocolSas = 2,         // also every disk of a virtual platform
    DiskProtocolNVMe = 3,
};

#define VELM_STORAGE_TOOL "/usr/velm/sbin/velmstorage"

// 1 when pattern (compiled with cflags) matches text (with eflags; with
// whole, the whole text), else 0.
int VELMDiskRegexMatch(const char *text, const char *pattern, int cflags, int eflags, int whole);
// The first line of the cached "model" attribute, newline kept; 0, or -1.
int VELMDiskModelCacheGet(const char *disk, char *buf, int size);
// The model text (trimmed; an NVMe model as the controller gives it); 0, or -1.
int VELMDiskLnxDiskGetModel(const char *disk, char *model, int size);
// The vendor from sysfs (ATA disks named by their model), "Unknown" for an
// NVMe disk whose vendor cannot be read; 0, or -1.
int VELMDiskVendorSysfsGet(const char *disk, char *vendor, int size);
// The cached vendor attribute, else VELMDiskVendorSysfsGet; 0, or -1.
int VELMDiskLnxDiskGetVendor(const char *disk, char *vendor, int size);
// 1 for a disk of the maker's own brand, 0 not, -1 for NULL.
int VELMDiskIsVelmorix(const char *disk);
int VELMDiskScsiProtocolGet(const char *disk);
int VELMDiskIsSataDisk(const char *disk);
// 1 SSD, 0 rotating, -1 (also for a path without "/dev/").
int VELMDiskIsSSD(const char *disk);
// 1 when the disk's SCSI host driver is "mvSata" (respectively "mv14xx"),
// 0 not, -1.
int VELMDiskIsMvSocDriver(const char *disk);
int VELMDiskIsMv1475Driver(const char *disk);
const char *VELMDiskDevPrefixSkip(const char *path);
// 1 when the disk's serial number is to be reported masked, else 0.
int VELMDiskIsMaskSerial(const char *disk);
// 0 with the name of the unit that holds the disk (an expansion unit's, or
// with wantHost the host model's; otherwise buf untouched); -1.
int VELMDiskLocateHostGet(const char *disk, char *buf, int size, int wantHost);
int VELMDiskLocateHostModelGet(const char *disk, char *buf, int size, int wantHost);

// (end: Disk identity)

// ---------------------------------------------------------------------------
// Disk attribute cache files
// ---------------------------------------------------------------------------

// The storage service keeps small text files per disk under
// "/run/velmstorage/disks/<name>/".

#define VELM_DISK_CACHE_DIR "/run/velmstorage/disks/"

// Selector of VELMDiskGetAttrStrFromCache.
enum DiskCacheAttr : int {
    DiskCacheModel = 0,          // "model"
    DiskCacheSerial = 1,         // "serial"
    DiskCacheBundleSsd = 2,      // "is_bundle_ssd"
    DiskCacheType = 3,           // "type"
};

// An open stream of the disk's (a "/dev/" path) attribute file, or NULL
// (0x0700 no such file or no device name, 0x0900).
FILE *VELMDiskGetCacheFile(const char *disk, const char *attr);
int VELMDiskGetCacheInt(const char *disk, const char *attr, int *value);
int VELMDiskGetCacheLongLong(const char *disk, const char *attr, long long *value);
// The text as stored (at most 255 bytes, newline kept), cut to size - 1; 0, or -1.
int VELMDiskGetCacheString(const char *disk, const char *attr, char *buf, int size);
// 0 with the text; 1 when there is no such file; -1.  Logs, sets no error.
int VELMDiskGetAttrStrFromCache(const char *disk, int attr, char *buf, int size);

// (end: Disk attribute cache files)

// ---------------------------------------------------------------------------
// Disk action configuration
// ---------------------------------------------------------------------------

// Disk models and firmware revisions that need special treatment are named
// in XML files: each "disk" element's text is an action, its attributes say
// which disks it applies to.  The files are read whole on every lookup.

#define VELM_DISK_ACTION_FILE "/var/lib/diskaction/diskaction.xml"
#define VELM_DISK_ACTION_XPATH "/disk_control/disk"
#define VELM_DISK_ACTION_CUSTOM_FMT "/var/lib/diskaction/%s_diskaction_custom.xml"
#define VELM_DISK_ACTION_CUSTOM_XPATH "/disk_control_custom/disk"

enum DiskAction : int {
    DiskActionApm255 = 0,
    DiskActionApm254 = 1,
    DiskActionNcqOff = 2,
    DiskActionNcqOn = 3,
    DiskActionWdIdleCheck = 4,
    DiskActionDsleepWcacheOff = 5,
    DiskActionWdIdleOff = 6,
    DiskActionWcacheOff = 7,
    DiskActionHibernationOff = 8,
    DiskActionDsleepOff = 9,
    DiskActionTimeout15 = 10,
    DiskActionTimeout23 = 11,
    DiskActionSeceraOff = 12,
    DiskActionEpcOff = 13,
    DiskActionSctOff = 14,
    DiskActionWcacheOffDisable = 15,
    DiskActionTrimOff = 16,
    DiskActionDzatOff = 17,
    DiskActionDslOff = 18,
    DiskActionNcqAdjust = 19,
    DiskActionDummy = 20,
    DiskActionStartStop = 21,
    DiskActionUnknown = 22,      // never handed to a caller
};

// One "disk" element; every text is cut to 31 characters.
struct DiskActionEntry {
    char model[32];              // extended regular expression, or "ALL"
    char firmware[32];           // substring of the firmware revision (any case)
    char serial[32];             // kept, not matched
    char actionName[32];         // canonical spelling
    char eunit[32];              // substring of the expansion unit's name, or "ALL"
    int internal;                // 1: internal disks only
    char version[32];            // build number ranges "lo-hi,...,lo-$"
    char vendor[32];             // extended regular expression
    char adaptercard[32];        // extended regular expression over the card name
    int action;                  // DiskAction
    char extraInfo[32];
};

// Entries of the files parsed so far; freed with VELMDiskParseEnumFree.
struct DiskActionTable {
    int count;
    DiskActionEntry *entries;
};

// The actions of one disk in file order; freed with VELMDiskActionListFree.
struct DiskActionList {
    int action;                  // DiskAction
    DiskActionList *next;
    char value[32];              // the entry's extra_info
};

// 0 with the bit (1 << action) of every action that applies to the disk in
// *mask and the actions with their extra text in *list, which must be NULL
// on entry (a list passed in is left alone); -1 (0x2B00 when a file cannot
// be parsed), *list then NULL.
int VELMDiskConfigDiskActionGet(const char *disk, unsigned *mask, DiskActionList **list);
// Frees the nodes and sets *list to NULL.
void VELMDiskActionListFree(DiskActionList **list);
// Appends the "disk" elements that xpath selects in the file to the table;
// 0, or -1 with the table's entries freed.  With optional, a file that is
// absent, cannot be parsed or holds no entry leaves the table as it was.
int VELMDiskParseEnum(const char *path, DiskActionTable *table, const char *xpath, int optional);
// Frees the entries and empties the table; 0, or -1 for NULL.
int VELMDiskParseEnumFree(DiskActionTable *table);
// 0 with the code and the canonical name (size bytes) of an action name
// (any case); -1 (*action 22 for a name that is none).
int VELMDiskParseAction(const char *name, int *action, char *canon, int size);
// 1 when build lies in one of the ranges, else 0.
int VELMDiskActionVersionMatch(unsigned build, const char *ranges);
// 1 when the name of the adapter card holding the disk matches the extended
// regular expression (an empty pattern matches every disk), else 0.
int VELMDiskActionAdapterCardMatch(const char *disk, const char *pattern);

// 1 when the disk may be used, 0 when it sits where the adapter card
// configuration forbids it; negative when that cannot be told (a negative
// answer blocks nothing).
int VELMDiskCheckValid(const char *disk);

// The action code whose bit in the mask turns SCT commands off.
constexpr int VELM_DISK_ACTION_SCT_OFF = DiskActionSctOff;

// 1 when the disk's vendor matches the extended regular expression (an empty
// pattern matches every disk), else 0.
int VELMDiskActionVendorMatch(const char *disk, const char *pattern);

// (end: Disk action configuration)

// ---------------------------------------------------------------------------
// Disk compatibility database
// ---------------------------------------------------------------------------

// Per unit model (the host, an expansion unit, an adapter card) a JSON
// database says which disk models and firmware revisions are supported from
// which release on: "/var/lib/disk-compatibility/<container>_v7.db".

// The answer of the lookups.
enum DiskCompatStatus : int {
    DiskCompatUnknown = 0,       // nothing could be told
    DiskCompatSupport = 1,       // "support"
    DiskCompatUnverified = 2,    // "unverified", another text, or the model is not listed
    DiskCompatNotSupport = 3,    // "not_support"
    DiskCompatCheckOff = 4,      // the check is switched off and not forced
    DiskCompatOwnNotSupport = 5, // "not_support" for a disk of the own brand
};

#define VELM_DISK_COMPAT_DIR "/var/lib/disk-compatibility/"

// The status of the disk for the release build.nano; force 1 asks even
// when "support_disk_compatibility" is off.
int VELMDiskCompatibilityGetByVersion(const char *disk, int build, int nano, int force);
// The same for the installed release; 0 when it cannot be read.
int VELMDiskCompatibilityGet(const char *disk, int force);
// "base" and "nano" of "/etc.defaults/VERSION"; a value that is no number
// becomes 0.  0, or -1.
int VELMDiskCompatibilityOSVersionGet(int *base, int *nano);
// The database path of the unit that holds the disk; 0, or -1 (also for a
// container name with characters other than a-z, 0-9, "_", "+", "-", ".").
int VELMDiskCompatibilityDBPathGet(const char *disk, char *path, int size);
// The status (0 to 3) of a firmware entry for a release "build[.nano]";
// releases compare as integers, build then nano.  0 with *status, or -1.
int VELMDiskCompatibilityIntervalGet(json_object *entry, const char *version, int *status);
// The key's value as text (cut to size); 0, or -1.  Lends, takes no reference.
int VELMDiskCompatibilityJsonStringGet(json_object *obj, const char *key, char *buf, int size);
// The key's array in *out; 0, or -1 (also for another JSON type).  Lends.
int VELMDiskCompatibilityJsonArrayGet(json_object *obj, const char *key, json_object **out);

// (end: Disk compatibility database)

// ---------------------------------------------------------------------------
// Drive bundles
// ---------------------------------------------------------------------------

// The drive attribute database says per drive model whether it is a bundle
// drive and how its wear is read from SMART.
#define VELM_DRIVE_ATTRIBUTE_DB "/var/lib/drive_attribute/drive_attribute.db"
#define VELM_DRIVE_ATTRIBUTE_DB_COPY "/tmp/drive_attribute.db"

enum DriveBundleEnumType : int {
    DriveBundleEnumSSD = 1,      // bundle SSDs
    DriveBundleEnumOwn = 3,      // disks of the own brand
};

// One SMART selector of a bundle model.
struct BundleSmartAttr {
    int32_t kind;                // 0 power-on hours, 1 average erase count, 2 later bad blocks
    int32_t id;                  // SMART attribute number
    int32_t shift;
    uint64_t mask;
    BundleSmartAttr *next;
};

// A bundle model's entry; freed with VELMDriveBundleModelConfFree.
struct DriveBundleModelConf {
    int32_t reserve1;            // "bundle_reserve_1"
    int32_t badBlockCntThr;      // "bad_block_cnt_thr", 0 when absent
    BundleSmartAttr *attrs;      // later bad blocks, power-on hours, average erase count
};

// A new list in *list of the internal, expansion-unit, cache and system-slot
// disks of the type, leaving out SATA-DOMs of the system slot: their number,
// 0 (nothing handed out), or negative.
int VELMDriveBundleDiskEnum(DiskList **list, int type);
int VELMDriveBundleOwnDiskEnum(DiskList **list);
int VELMDriveBundleSSDEnum(DiskList **list);
// 1 SATA-DOM in the system slot; 2 not in the system slot or another form
// factor; 0 no path or the form factor cannot be read.
int VELMDriveBundleIsSataDom(const char *device);
// Drop rules of VELMDiskListFilter: nonzero drops the node.
int VELMDriveBundleSataDomFilter(const DiskList *node);
int VELMDriveBundleSSDFilter(const DiskList *node);
int VELMDriveBundleOwnDiskFilter(const DiskList *node);
// 1 bundle SSD, 0 not, -1; the attribute cache first, else the database.
int VELMSsdBundleIsBundleSsd(const char *disk);
int VELMSsdBundleIsBundleSsdFromDB(const char *disk);
// The disk model's entry (the caller puts it), or NULL with the error record
// (0x2000 when the model is not listed).
json_object *VELMDriveBundleDriveAttributeDB(const char *disk);
// 0 bundle model (*conf filled), 1 listed but no bundle, 2 not listed, -1.
// *conf must be NULL on entry.
int VELMDriveBundleModelConfGet(const char *disk, DriveBundleModelConf **conf);
void VELMDriveBundleModelConfFree(DriveBundleModelConf **conf);

// (end: Drive bundles)

// ---------------------------------------------------------------------------
// SMART command interfaces
// ---------------------------------------------------------------------------

// A disk's SMART and identify data are reached through one of four kernel
// paths: the IDE drive-command ioctl, ATA commands wrapped in SCSI (SCSI/ATA
// translation), plain SCSI commands for SAS disks, or the vendor command of
// the Marvell SoC SATA driver.  One code set numbers the operations; a code
// that a path does not carry fails with -1 and sends nothing.
enum SmartCommand : int {
    SmartCmdEnable = 0,              // SMART ENABLE OPERATIONS
    SmartCmdReadValues = 1,          // SMART READ DATA, 512 bytes
    SmartCmdReadThresholds = 2,      // SMART READ ATTRIBUTE THRESHOLDS, 512 bytes
    SmartCmdReadSelfTestLog = 3,     // SMART READ LOG of address 6, 512 bytes
    SmartCmdCheckPowerMode = 4,      // CHECK POWER MODE: data[0] = the returned count
    SmartCmdIdle = 5,                // IDLE with the standby timer of data[0]
    SmartCmdStandbyImmediate = 6,    // STANDBY IMMEDIATE
    SmartCmdIdentify = 7,            // IDENTIFY DEVICE, 512 bytes
    SmartCmdPacketIdentify = 8,      // IDENTIFY PACKET DEVICE, 512 bytes
    SmartCmdProbe = 9,               // is the command path usable
    SmartCmdScsiInquiry = 10,        // INQUIRY, 36 bytes
    SmartCmdScsiSerial = 11,         // INQUIRY of the unit serial number page, 252 bytes
    SmartCmdScsiReadErrors = 12,     // LOG SENSE page 0x03
    SmartCmdScsiWriteErrors = 13,    // LOG SENSE page 0x02
    SmartCmdScsiVerifyErrors = 14,   // LOG SENSE page 0x05
    SmartCmdScsiTemperature = 15,    // LOG SENSE page 0x0D
    SmartCmdScsiBackgroundScan = 16, // LOG SENSE page 0x15
    SmartCmdScsiSelfTestLog = 17,    // LOG SENSE page 0x10
    SmartCmdScsiModeSelect = 18,     // MODE SELECT(6) of 24 bytes from data
    SmartCmdScsiIecMode = 19,        // MODE SENSE(6) page 0x1C
    SmartCmdScsiIecModeChangeable = 20, // MODE SENSE(6) page 0x1C, changeable values
    SmartCmdScsiControlMode = 21,    // MODE SENSE(6) page 0x0A
    SmartCmdScsiRequestSense = 22,   // REQUEST SENSE
    SmartCmdScsiStartStop = 23,      // START STOP UNIT, start bit = data[0] bit 0
    SmartCmdScsiSyncCache = 24,      // SYNCHRONIZE CACHE(10)
    SmartCmdScsiTestUnitReady = 25,  // TEST UNIT READY: data[0] = the status byte
    SmartCmdReadLogDirectory = 26,   // SMART READ LOG of address 0, 512 bytes
};

// One calling form for the four paths: fd is the disk opened read-only and
// non-blocking, data the caller's buffer (512 bytes for the 512-byte reads);
// 0, or -1.
typedef int (*SmartCommandInterface)(int fd, int command, unsigned char *data);

int ata_command_interface(int fd, int command, unsigned char *data);
int sat_command_interface(int fd, int command, unsigned char *data);
int sas_command_interface(int fd, int command, unsigned char *data);
int marvell_command_interface(int fd, int command, unsigned char *data);

// The interface for a disk, never NULL; callers know a SAS disk by
// comparing the answer with sas_command_interface.
SmartCommandInterface VELMSmartctlCommandInterfaceGet(const char *disk);

// Every disk command ioctl of the four paths goes through one function,
// ioctl(2) unless replaced: VELMDiskIoctlSet installs fn (NULL: the system
// call again) and returns the one it replaces.
typedef int (*VELMDiskIoctlFunc)(int fd, unsigned long request, void *arg);
VELMDiskIoctlFunc VELMDiskIoctlSet(VELMDiskIoctlFunc fn);

// (end: SMART command interfaces)

// ---------------------------------------------------------------------------
// SMART and firmware/serial read
// ---------------------------------------------------------------------------

// One SMART attribute in text form; any text may be NULL.  The status
// debugging override fills name, value, worst and raw.
struct SmartAttr {
    char *id;
    char *name;
    char *value;
    char *worst;
    char *threshold;
    char *raw;
    SmartAttr *next;
};

// Frees every record of the list and its texts; NULL allowed.
void VELMSmartctlAttrListFree(SmartAttr *list);

// The firmware revision and the serial number of a disk (ATA IDENTIFY, the
// SCSI serial page and INQUIRY, or the NVMe controller data).  The serial
// loses its outer blanks and quotes and has "_" for each inner blank; with
// raw 0 the masking rule of the maker's own hard disks applies.  Buffers of
// at least 8 (firmware) and 20 (serial) bytes; longer texts are cut to
// size - 1 characters.  Runs with root rights.  0, or -1.
int DoSmartFirmAndSerialRead(const char *disk, char *fw, int fwSize, char *serial, int serialSize, int raw);
// The same without the masking rule.
int SmartFirmAndSerialRead(const char *disk, char *fw, int fwSize, char *serial, int serialSize);
// Only the serial, with the masking rule.
int VELMSmartSerialRead(const char *disk, char *serial, int serialSize);
// The text of an IDENTIFY text field of len bytes (at most 64): characters
// of each word swapped into order, outer blanks dropped.  out must hold
// len + 1 bytes.  Returns out.
char *VELMSmartctlAtaStringFormat(char *out, const unsigned char *field, int len);
// The 8-bit sum of a 512-byte sector (0 for a good IDENTIFY block).
unsigned char VELMSmartctlSectorChecksum(const unsigned char *sector);
// The SMART values (and, when thresholds is given, the thresholds, which
// must sum to 0) of an ATA disk; 0, or -1.
int SmartDataRead(const char *disk, unsigned char *values, unsigned char *thresholds);
// SMART READ DATA through the disk's interface on fd; -1 for a SAS disk.
int VELMSmartctlReadValues(const char *disk, int fd, unsigned char *values);
// Degrees from attribute 194 (respectively 190, the airflow temperature) of
// a SMART data sector; -1 when absent.
int VELMSmartctlTemperatureGet(const unsigned char *values);
int VELMSmartctlAirflowTemperatureGet(const unsigned char *values);
// The raw value of a 12-byte attribute entry (only the lowest byte for the
// temperatures 190 and 194), also written as decimal text into out (16
// bytes); -1 for a NULL argument.
long long VELMSmartctlAttribRawValueParse(char *out, const unsigned char *entry);

// (end: SMART and firmware/serial read)

// ---------------------------------------------------------------------------
// Disk status debugging and activity
// ---------------------------------------------------------------------------

// 1 while the secure eraser registered for the disk in "/tmp/diskerasingpid"
// (disk path = pid) is alive, else 0.  Only a root-owned regular file counts,
// and only a value that is wholly a decimal pid from 1 to the largest pid.
int VELMDiskIsSecureErasing(const char *disk);
// 1 for an NVMe device, or when the first physical disk under the device
// whose SCSI device state can be told is "running"; else 0 (also when a
// state file cannot be read).
int VELMDiskIsRunning(const char *disk);

// The debugging override "/tmp/.disk_status_debug" (honoured only where the
// model allows it and only as a root-owned regular file): a section per
// serial number with the keys "smart_info", "smart_test", "adv_code", "unc",
// "life", "temp", "crit" (hexadecimal) and "perc_used".  Every getter gives
// 1 with the value, 0 when there is none (the switch off: without touching
// the disk), -1 on failure.
int VELMDiskStatusDebugGet(const char *disk, const char *key, char *buf, int size);
// "smart_info": ";"-separated pieces "#name, value, worst, raw", one record
// each (*out NULL when there is none); the caller frees the list.
int VELMDiskStatusDebugSmartInfoGet(const char *disk, SmartAttr **out);
// "smart_test": "completed" 1, "aborted" 2, "interrupted" 3, "damage" 4,
// "none" 6; another text gives 0 with *status 0.
int VELMDiskStatusDebugSmartTestGet(const char *disk, int *status);
int VELMDiskStatusDebugAdvCodeGet(const char *disk, char *buf, int size);
// Numbers through strtol: a text that is no number reads as 0, one beyond
// the range gives the result 0.
int VELMDiskStatusDebugUncGet(const char *disk, int *value);
int VELMDiskStatusDebugLifeGet(const char *disk, int *value);
int VELMDiskStatusDebugTempGet(const char *disk, int *value);
int VELMDiskStatusDebugCritGet(const char *disk, int *value);
int VELMDiskStatusDebugPercUsedGet(const char *disk, int *value);

// (end: Disk status debugging and activity)

// ---------------------------------------------------------------------------
// Disk temperature and SCT
// ---------------------------------------------------------------------------

// The disk's temperature in degrees Celsius from the first source that
// applies: the status debugging override, the SCT status (where the cache
// says the disk supports it), the SAS temperature log page, the NVMe health
// log, the SMART attributes 194 then 190.  A disk that is not running or is
// being erased gets no command: -1.  Readings of 201 and more count as 0.
// -1 when unknown.
int VELMDiskTemperatureGet(const char *disk);
// The temperature that "/run/velmstorage/disks/<dev>/temperature" holds (dev
// a bare device name); -1.
int VELMDiskTemperatureCacheGet(const char *dev);
// The current temperature of the SCT status read with "/usr/velm/bin/sg_raw";
// -1 when the disk is not known to support SCT, the tool fails (exit status
// not 0) or the reading is above 100.
int VELMDiskSctTemperatureGet(const char *disk);
// 1 when the model allows SCT commands ("support_sct_cmd"), the disk is a
// SATA disk without "SCT_OFF" in its actions and its IDENTIFY data (read
// with "/usr/velm/bin/sg_sat_identify") has bit 0 of word 206; else 0.
int VELMDiskSctCmdSupport(const char *disk);
// The number in "/run/velmstorage/disks/<name>/sct_cmd_support"; 0 when
// absent.
int VELMDiskSctCmdSupportCacheGet(const char *disk);
// 1 when the disk action configuration turns SCT commands off for the disk,
// else 0 (also when it cannot be read).
int VELMDiskSctCmdIsActionOff(const char *disk);

// (end: Disk temperature and SCT)

// ---------------------------------------------------------------------------
// Expansion-unit GPIO, locks and signals
// ---------------------------------------------------------------------------

// A port-multiplier chip's GPIO lines are driven through its host's
// "velm_pm_gpio" file: a command word is written as "0x%x" text, and after a
// read command the file shows the pin value as the key "gpio".  One SysV
// semaphore per host (key 0x10953726 + host number) serialises the read and
// read-modify-write sequences of all processes.

struct EBoxUnitHandle;

#define VELM_EBOX_SEM_KEY_BASE 0x10953726

// The two file accesses, replaceable for tests and for machines without the
// driver: write(path, text) gives 1 when the whole text went out and the
// file was closed, read(path, value, size) 1 with the non-empty "gpio" text.
// NULL, NULL restores the files.
using VELMEBoxGpioWriteFn = int (*)(const char *path, const char *text);
using VELMEBoxGpioReadFn = int (*)(const char *path, char *value, int size);
void VELMEBoxGpioFileSet(VELMEBoxGpioWriteFn write, VELMEBoxGpioReadFn read);
// The "gpio" text of the file (size bytes); 1, or 0.
int VELMEBoxGpioFileRead(const char *path, char *value, int size);
// Writes the word as "0x%x" (no newline, truncating); 1 only when the whole
// text was written and the file closed, else 0.
int VELMEBoxGpioFileWrite(const char *path, unsigned int word);
// The host semaphore into *semId: created 0600 with value 1, or an existing
// one that root made and owns (narrowed to 0600); 1, or 0.
int VELMEBox3xxxSemGet(EBoxUnitHandle *h, int *semId);
// Take and release the host semaphore (undo, no time limit); 1, or 0.
int VELMEBox3xxxWait(EBoxUnitHandle *h);
int VELMEBox3xxxSignal(EBoxUnitHandle *h);
// One pin read through the handle's ReadGpio / one word written through its
// WriteGpio, with lock inside Wait and Signal; 1, or 0 (0x2D00 when the
// handle lacks the operation).
int VELMEBoxGpioInfoGet(int pin, EBoxUnitHandle *h, unsigned int *value, int lock);
int VELMEBoxGpioInfoSet(EBoxUnitHandle *h, unsigned int word, int lock);

// (end: Expansion-unit GPIO, locks and signals)

// ---------------------------------------------------------------------------
// Expansion-unit enumeration and host records
// ---------------------------------------------------------------------------

// 1 when the appliance supports expansion units, else 0.
int VELMEBoxIsSupported();
// The unit name ("%s-%d" of model and unit number) of a disk in an
// expansion unit, cut to size; the disk's device index, or -1.
int VELMDiskEBoxNameGet(const char *disk, char *buf, int size);
int VELMDiskEBoxModelNameGet(const char *disk, char *buf, int size);

#define VELM_SCSI_HOST_DIR "/sys/class/scsi_host/"

// The handle of one port-multiplier chip, or of a whole unit (whose chip
// field heads the chain of its chip handles).  Empty slots are NULL.
struct EBoxUnitHandle {
    char gpioPath[4096];
    char infoPath[4096];
    int number;                  // host number; selects the semaphore
    int Semid;                   // -1 while not obtained
    EBoxUnitHandle *chip;
    unsigned int (*GpioPinEncode)(EBoxUnitHandle *h, int pin);
    void *reserved;
    int (*ReadGpio)(EBoxUnitHandle *h, int pin, unsigned int *value);
    int (*WriteGpio)(EBoxUnitHandle *h, unsigned int word);
    int (*IsPowerOn)(EBoxUnitHandle *h, const unsigned int *inputs);
    int (*WhichFanErr)(EBoxUnitHandle *h, unsigned int *inputs);
    int (*FanspeedGet)(EBoxUnitHandle *h);
    const char *(*UniqueGet)(EBoxUnitHandle *h);
    int (*PowerControl)(EBoxUnitHandle *h, int on);
    int (*LedRaidReadyControl)(EBoxUnitHandle *h, int state);
    int (*LedDiskStatusControl)(EBoxUnitHandle *h, int status, int index);
    int (*LedDiskStatusAllControl)(EBoxUnitHandle *h, int status);
    int (*FanControl)(EBoxUnitHandle *h, int level);
    int (*VendorIdGet)(EBoxUnitHandle *h, char *buf, int size);
    int (*DeviceIdGet)(EBoxUnitHandle *h, char *buf, int size);
    int (*RedundantPowerStatGet)(EBoxUnitHandle *h, int *flags);
    int (*DiskPathGet)(EBoxUnitHandle *h, char *buf, int size);
    int (*ErrorProcessGet)(EBoxUnitHandle *h, int *inError);
    int (*EmidExist)(EBoxUnitHandle *h);
    int (*MaxDiskGet)(EBoxUnitHandle *h);
    int (*FanNumGet)(EBoxUnitHandle *h);
    int (*Wait)(EBoxUnitHandle *h);
    int (*Signal)(EBoxUnitHandle *h);
    int (*PsuBuzzerMute)(EBoxUnitHandle *h);
    int (*PowerBtnDisableSet)(EBoxUnitHandle *h, int disable);
    int (*IsPowerBtnDisabled)(EBoxUnitHandle *h);
    int (*IsSupportPowerBtnDisable)(EBoxUnitHandle *h);
    int (*SwitchModeGet)(EBoxUnitHandle *h);
    int (*DeepSleepLedCtl)(EBoxUnitHandle *h, int on);
    int (*LedDiskLight)(EBoxUnitHandle *h, int on);
};


// One port-multiplier host while scanning, one expansion unit after the
// merge (its unit handle then heads the chain of the unit's chip handles).
struct EBoxHostInfo {
    char vendorId[32];
    char deviceId[32];
    char hostDir[4096];          // "/sys/class/scsi_host/hostN/"
    int hostNumber;
    int unitIndex;               // the external port the unit hangs on
    int deepSleepSupport;
    SzList *devices;             // "/dev/" paths, the main chip's first
    EBoxUnitHandle unit;         // scanned: a chip handle; merged: the unit handle
    EBoxHostInfo *next;
};

// Scans the hosts (sorted by name in byte order) and merges them into unit
// records in *list (NULL on entry): the number of units; 0 with the scanned
// records in *list when no unit was found; -1 for NULL or an unreadable
// directory.  The caller frees *list with VELMEBoxHostInfoFree.
int VELMEBoxHostInfoEnum(EBoxHostInfo **list);
void VELMEBoxHostInfoFree(EBoxHostInfo *list);
// Frees the handle and every handle chained after it through chip.
void VELMEBoxChipHandleListFree(EBoxUnitHandle *chip);
// The position of the model among the root nodes of the model device tree,
// or -1 (not among them, or the tree cannot be read).
int VELMEBoxIsCompatible(const char *unique);
// The unit name ("%s-%d" of the disk's unit model and port) into buf; the
// disk's device index, or -1 (also for a size below 1).
int VELMEBoxDiskUnitNameGet(const char *disk, char *buf, int size);
// 0 with the external port index of the host whose info file (or directory,
// with its trailing slash) is path; -1.
int VELMEBoxInfoGet(const char *path, int *index);
// 1 with the chip's disks as comma-separated "/dev/" paths in buf, or 0.
int VELMEBoxChipDiskPathGet(EBoxUnitHandle *h, char *buf, int size);
int VELMEBoxHostInfoInit(const char *hostName, EBoxHostInfo *info);
int VELMEBoxHostInfoFill(EBoxHostInfo *info);
int VELMEBoxHostInfoVendorIdFill(EBoxHostInfo *info, char *buf, int size);
int VELMEBoxHostInfoDeviceIdFill(EBoxHostInfo *info, char *buf, int size);
int VELMEBoxHostInfoDevicesFill(EBoxHostInfo *info, char *buf, int size);
int VELMEBoxHostInfoDeepSleepFill(EBoxHostInfo *info, char *buf, int size);
// The unit list of a scanned list (a further chip joins the unit whose main
// chip has its "sata_host", else one with its "port_no" and "pciepath"), or
// NULL when there is no unit.
EBoxHostInfo *VELMEBoxHostInfoMerge(EBoxHostInfo *scanned);
int VELMEBoxHostInfoMergeAdd(EBoxHostInfo **list, EBoxHostInfo *scanned);
int VELMEBoxHostInfoChipAppend(EBoxHostInfo *unit, EBoxUnitHandle *chip);
int VELMEBoxHostInfoIsEmidZero(EBoxHostInfo *info);

// (end: Expansion-unit enumeration and host records)

// ---------------------------------------------------------------------------
// Expansion-unit handle and operation table
// ---------------------------------------------------------------------------

// A chip handle's table follows its chip family ("deviceid" with "3726" or
// "3826": first family; "9705": second), its place in the unit ("EMID" "0":
// the main chip) and the unit model ("Unique").  1 built, else 0.
int VELMEBoxHandleGet(const char *hostDir, EBoxUnitHandle *h, int number);
// A unit handle with the unit operations and a first, empty, chip handle.
int VELMEBoxUnitHandleGet(const char *hostDir, EBoxUnitHandle *h, int number);
int VELMEBoxHasEmid(const char *hostDir);
int VELMEBoxIs3xxxChip(const char *deviceId);
int VELMEBoxIs9705Chip(const char *deviceId);
// 1 with the non-empty value of key in the info file, else 0.
int VELMEBoxHostInfoValueGet(const char *key, const char *path, char *buf, int size);
int VELMEBoxHostInfoVendorIdGet(EBoxUnitHandle *h, char *buf, int size);
int VELMEBoxHostInfoDeviceIdGet(EBoxUnitHandle *h, char *buf, int size);
int VELMEBoxHostInfoPortNoGet(EBoxUnitHandle *h, char *buf, int size);
int VELMEBoxHostInfoSataHostGet(EBoxUnitHandle *h, char *buf, int size);
int VELMEBoxHostInfoPciePathGet(EBoxUnitHandle *h, char *buf, int size);
int VELMEBoxHostInfoDeviceEmidGet(EBoxUnitHandle *h, char *buf, int size);
int VELMEBoxHostInfoDeviceUniqueGet(EBoxUnitHandle *h, char *buf, int size);
int VELMEBoxHostInfoEmidExist(EBoxUnitHandle *h);
// The error state ("error_handle" "no" or "yes") into *inError; 1, or 0.
int VELMEBoxHostInfoErrorProcessGet(EBoxUnitHandle *h, int *inError);
// The display name of the chip's model in its family, or "Unknown".
const char *VELMEBox3xxxUniqueGet(EBoxUnitHandle *h);
const char *VELMEBox9705UniqueGet(EBoxUnitHandle *h);
// Disks per chip and fans of the model; -1 when not known.
int VELMEBoxChipDiskNumGet(EBoxUnitHandle *h);
int VELMEBoxChipFanNumGet(EBoxUnitHandle *h);

// (end: Expansion-unit handle and operation table)

// ---------------------------------------------------------------------------
// First chip family operations
// ---------------------------------------------------------------------------

// Chips with "3726" or "3826": the pin field is the pin shifted left by 7;
// the output word is always written whole.
unsigned int VELMEBox3xxxGpioPinEncode(EBoxUnitHandle *h, int pin);
int VELMEBox3xxxReadGpio(EBoxUnitHandle *h, int pin, unsigned int *value);
int VELMEBox3xxxWriteGpio(EBoxUnitHandle *h, unsigned int word);
int VELMEBox3xxxIsPowerOn(EBoxUnitHandle *h, const unsigned int *inputs);
int VELMEBox3xxxAllInputInfoGet(EBoxUnitHandle *h, unsigned int *word);
int VELMEBox3xxxLedDiskStatusControl(EBoxUnitHandle *h, int status, int index);
int VELMEBox3xxxLedDiskStatusAllControl(EBoxUnitHandle *h, int status);
int VELMEBox3xxxLedRaidReadyControl(EBoxUnitHandle *h, int state);
int VELMEBox3xxxFanControl(EBoxUnitHandle *h, int level);
int VELMEBox3xxxFanspeedGet(EBoxUnitHandle *h);
int VELMEBox3xxxPowerControl(EBoxUnitHandle *h, int on);
int VELMEBox3xxxRedandantPowerStatGet(EBoxUnitHandle *h, int *flags);
int VELMEBox3xxxPsuBuzzerMute(EBoxUnitHandle *h);
int VELMEBox3xxxWhichFanErr(EBoxUnitHandle *h, unsigned int *inputs);
int VELMEBox3xxxFanErrGet(EBoxUnitHandle *h, unsigned int *inputs);
int VELMEBox3826IsPowerbtnDisabled(EBoxUnitHandle *h);
int VELMEBox3826PowerBtnDisableSet(EBoxUnitHandle *h, int disable);
int VELMEBox3826SwitchModeGet(EBoxUnitHandle *h);
// Hold times of the power pulse in microseconds (switching on, off).
unsigned int VELMEBoxPulseHoldUs(int on);
// Seam for tests: one hold of 0 to 10 s (in microseconds) that replaces both,
// so that tests need not wait; anything else (-1) restores the real holds.
// Returns the setting it replaces.  The shipped program never calls it.
long VELMEBoxPulseHoldUsSet(long us);

// (end: First chip family operations)

// ---------------------------------------------------------------------------
// Second chip family operations
// ---------------------------------------------------------------------------

// Chips with "9705": every word carries a pin field ((pin - 16) << 10 for
// pins 16-30, else 0xFF), data bits 0-7 and control bits 8-9.
unsigned int VELMEBox9705GpioPinEncode(EBoxUnitHandle *h, int pin);
int VELMEBox9705ReadGpio(EBoxUnitHandle *h, int pin, unsigned int *value);
int VELMEBox9705WriteGpio(EBoxUnitHandle *h, unsigned int word);
int VELMEBox9705IsPowerOn(EBoxUnitHandle *h, const unsigned int *inputs);
int VELMEBox9705WhichFanErr(EBoxUnitHandle *h, unsigned int *inputs);
int VELMEBox9705FanspeedGet(EBoxUnitHandle *h);
int VELMEBox9705FanControl(EBoxUnitHandle *h, int level);
int VELMEBox9705LedRaidReadyControl(EBoxUnitHandle *h, int state);
int VELMEBox9705LedDiskStatusControl(EBoxUnitHandle *h, int status, int index);
int VELMEBox9705LedDiskStatusAllControl(EBoxUnitHandle *h, int status);
int VELMEBox9705PowerControl(EBoxUnitHandle *h, int on);
int VELMEBox9705RedandantPowerStatGet(EBoxUnitHandle *h, int *flags);
int VELMEBox9705PsuBuzzerMute(EBoxUnitHandle *h);
int VELMEBox9705IsPowerbtnDisabled(EBoxUnitHandle *h);
int VELMEBox9705PowerBtnDisableSet(EBoxUnitHandle *h, int disable);
int VELMEBox9705SwitchModeGet(EBoxUnitHandle *h);
int VELMEBox9705DeepSleepLedCtl(EBoxUnitHandle *h, int on);
int VELMEBox9705LedDiskLight(EBoxUnitHandle *h, int on);

// (end: Second chip family operations)

// ---------------------------------------------------------------------------
// Expansion-unit unit operations
// ---------------------------------------------------------------------------

// The slots of a unit handle: most pass the call to the unit's first chip;
// the LED, error and disk-list operations walk the whole chain.
unsigned int VELMEBoxUnitGpioPinEncode(EBoxUnitHandle *u, int pin);
int VELMEBoxUnitReadGpio(EBoxUnitHandle *u, int pin, unsigned int *value);
int VELMEBoxUnitWriteGpio(EBoxUnitHandle *u, unsigned int word);
int VELMEBoxUnitIsPowerOn(EBoxUnitHandle *u, const unsigned int *inputs);
int VELMEBoxUnitWhichFanErr(EBoxUnitHandle *u, unsigned int *inputs);
int VELMEBoxUnitFanspeedGet(EBoxUnitHandle *u);
const char *VELMEBoxUnitUniqueGet(EBoxUnitHandle *u);
int VELMEBoxUnitPowerControl(EBoxUnitHandle *u, int on);
int VELMEBoxUnitLedRaidReadyControl(EBoxUnitHandle *u, int state);
int VELMEBoxUnitFanControl(EBoxUnitHandle *u, int level);
int VELMEBoxUnitFanNumGet(EBoxUnitHandle *u);
int VELMEBoxUnitPsuBuzzerMute(EBoxUnitHandle *u);
int VELMEBoxUnitPowerBtnDisableSet(EBoxUnitHandle *u, int disable);
int VELMEBoxUnitIsPowerBtnDisabled(EBoxUnitHandle *u);
int VELMEBoxUnitSwitchModeGet(EBoxUnitHandle *u);
int VELMEBoxUnitDeepSleepLedCtl(EBoxUnitHandle *u, int on);
int VELMEBoxUnitRedundantPowerStatGet(EBoxUnitHandle *u, int *flags);
int VELMEBoxUnitIsSupportPowerBtnDisable(EBoxUnitHandle *u);
int VELMEBoxUnitLedDiskLight(EBoxUnitHandle *u, int on);
int VELMEBoxUnitLedDiskStatusAllControl(EBoxUnitHandle *u, int status);
int VELMEBoxUnitErrorProcessGet(EBoxUnitHandle *u, int *inError);
int VELMEBoxUnitDiskPathGet(EBoxUnitHandle *u, char *buf, int size);
int VELMEBoxUnitLedDiskStatusIndexControl(EBoxUnitHandle *u, int status, int index);
int VELMEBoxUnitLedDiskStatusControl(EBoxUnitHandle *u, int status, int slot);
int VELMEBoxUnitDiskNumGet(EBoxUnitHandle *u);
int VELMEBoxUnitDiskCountGet(EBoxUnitHandle *u);
int VELMEBoxUnitWait(EBoxUnitHandle *u);
int VELMEBoxUnitSignal(EBoxUnitHandle *u);

// (end: Expansion-unit unit operations)
