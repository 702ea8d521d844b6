// Boot partition install lock and mounts of the device library.  The sources of
// the library and of the installer that implement or use the topic include it;
// velm.h, with every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"

#include <cstddef>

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
// The device of boot partition 1 (the factory partition) or 2 by the model.
const char *VELMBootPartitionDevice(int number);
// How a check of boot partition 2's filesystem ended (VELMBootPartitionCheck).
enum VELMBootCheckEnd {
    VELMBootCheckExited,         // the checker ended with an exit status (4 and above: errors left)
    VELMBootCheckAbsent,         // the checker is not there: its start failed with ENOENT
    VELMBootCheckNotStarted,     // the checker could not be started (error)
    VELMBootCheckBusy,           // the install lock not taken, or the partition mounted (error)
    VELMBootCheckNoFilesystem,   // the partition holds no filesystem that either checker knows
    VELMBootCheckSignalled,      // the checker was ended by a signal (signal)
    VELMBootCheckTimedOut,       // the checker still ran at the limit: its process group was killed
    VELMBootCheckLost,           // the checker's end cannot be known: it cannot be waited for (error)
};
struct VELMBootCheckResult {
    VELMBootCheckEnd end = VELMBootCheckNotStarted;
    int status = 0;         // VELMBootCheckExited: the exit status
    int signal = 0;         // VELMBootCheckSignalled: the signal
    int error = 0;          // the errno of a start, a lock or a wait that failed
    char checker[32] = "";  // "/sbin/e2fsck"
    char command[96] = "";  // the command run, "e2fsck -fy /dev/velmboot2"
};
// Checks and repairs the filesystem of boot partition 2 on its unmounted
// device, under the install lock: "e2fsck -fy" for ext2, "fsck.vfat -a" for
// vfat (told by the partition's superblock, or by ext2's first backup
// superblock when the primary one is gone; the checkers in "/sbin").  The
// checker runs in a session and process group of its own, its standard
// streams on "/dev/null", with no descriptor of the caller but, with
// ForkKeepHeldFd in forkFlags, the held one (ForkKeepPathOnly,
// ForkResetPriority and ForkChdirRoot act as for QARNCExecl), and it is
// killed when the caller ends: it never outlives the process that waits for
// it.  After limitMs milliseconds its process group is killed and reaped
// (that reap waits a fixed few seconds at most); once it has ended, what
// is left of its group is killed too.
VELMBootCheckResult VELMBootPartitionCheck(int forkFlags, long limitMs);
int VELMFactoryPartitionLock();
int VELMFactoryPartitionUnlock();
int VELMBootESPMount(int mount);
// 1 when something is mounted on dir (this process's mount table), 0 when
// not, -1 when the table cannot be read.
int VELMBootIsMounted(const char *dir);
// Unmounts, under the install lock, what holders of the lock that died left
// mounted on "/tmp/bootmnt" and "/boot/efi" (each logged); for a caller that
// mounts nothing itself as much as for one that will.  0, or -1 when a
// mount stays or the lock cannot be taken.
int VELMBootClearDeadHolderMounts();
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
