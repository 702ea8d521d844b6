// Mounting the boot-disk partitions, each mount under the install lock: boot
// partition 2 or the factory partition on "/tmp/bootmnt", the factory
// partition as EFI system partition on "/boot/efi".
#include "boot.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"
#include "qarnc_proc.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

int systemMount(const char *source, const char *target, const char *fsType, unsigned long flags, const void *data)
{
    return mount(source, target, fsType, flags, data);
}

int systemUmount(const char *target, int flags)
{
    return umount2(target, flags);
}

void systemWait(int ms)
{
    QARNCProcSleepUs(static_cast<long long>(ms) * 1000, nullptr);
}

VELMBootMountFn gMountCall = systemMount;
VELMBootUmountFn gUmountCall = systemUmount;
VELMBootWaitFn gWaitCall = systemWait;

// A busy mount is given this long to come free before it is detached.
constexpr int kBusyRetries = 20;
constexpr int kBusyRetryMs = 100;
// Mounts stacked on one mount point by holders that died.
constexpr int kMaxStaleMounts = 8;
// A vfat root takes its mode from the mount; others may not enter it.
constexpr char kVfatRootOnly[] = "umask=0077";

// The mount points lie in world-writable /tmp (and /boot): a link or a
// directory that another user planted there would put the boot partition,
// and root's copies and deletions on it, where that user chose.  Root's own
// directory is kept writable by root alone.
bool mountPointIsRoots(const char *dir)
{
    struct stat st;
    if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) {
        return false;
    }
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || chmod(dir, st.st_mode & 07755) == 0;
}

// Whatever another user left at the mount point's name is moved aside, as
// it is, so that root can make its own directory there.
void freeMountPoint(const char *dir)
{
    char moved[PATH_MAX];
    if (QARNCFileMoveAsideForeign(dir, S_IFDIR, moved, sizeof(moved)) == 1) {
        syslog(LOG_ERR, "%s(%d): foreign entry at %s moved aside to %s", QARNC_SITE_ARGS, dir, moved);
    }
}

// The mode that a mounted root had before others were shut out of it; it
// is given back before the unmount.  One mount at a time per mount point.
struct ClosedRoot {
    char dir[64];
    dev_t dev;
    mode_t mode;
};
ClosedRoot gClosed[2];

// A user whose working directory is the mounted root pins the mount, and
// reads the boot files: while root has it mounted, nobody else enters it.
void closeRoot(const char *dir)
{
    QARNCFd fd(open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || (st.st_mode & 077) == 0) {
        return;
    }
    if (fchmod(fd.get(), st.st_mode & 07700) != 0) {
        syslog(LOG_ERR, "%s(%d): %s stays open to other users (errno:%d)", QARNC_SITE_ARGS, dir, errno);
    } else {
        for (ClosedRoot &c : gClosed) {
            if (c.dir[0] == '\0' || strcmp(c.dir, dir) == 0) {
                snprintf(c.dir, sizeof(c.dir), "%s", dir);
                c.dev = st.st_dev;
                c.mode = st.st_mode & 07777;
                break;
            }
        }
    }
}

void reopenRoot(const char *dir)
{
    for (ClosedRoot &c : gClosed) {
        if (c.dir[0] == '\0' || strcmp(c.dir, dir) != 0) {
            continue;
        }
        QARNCFd fd(open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (fd && fstat(fd.get(), &st) == 0 && st.st_dev == c.dev) {
            (void)fchmod(fd.get(), c.mode);
        }
        c.dir[0] = '\0';
    }
}

// Unmounts the topmost mount on dir.  A mount that stays busy (someone
// works inside it) is detached after a while: the name is free at once and
// the filesystem goes when its last user leaves.  0 when nothing of it is
// left at dir, -1 when the unmount failed.
int unmountOnce(const char *dir)
{
    for (int attempt = 0;; ++attempt) {
        if (gUmountCall(dir, UMOUNT_NOFOLLOW) == 0 || errno == EINVAL || errno == ENOENT) {
            return 0;
        }
        if (errno != EBUSY) {
            break;
        }
        if (attempt == kBusyRetries) {
            if (gUmountCall(dir, MNT_DETACH | UMOUNT_NOFOLLOW) == 0) {
                syslog(LOG_ERR, "%s(%d): %s still busy after %d ms: detached", QARNC_SITE_ARGS, dir,
                       kBusyRetries * kBusyRetryMs);
                return 0;
            }
            break;
        }
        gWaitCall(kBusyRetryMs);
    }
    syslog(LOG_ERR, "%s(%d): failed to umount %s (errno:%d)", QARNC_SITE_ARGS, dir, errno);
    return -1;
}

// Unmounts dir and releases the lock.  A dir with nothing mounted is no
// failure; any other failed unmount is told to the caller, after the lock
// is released all the same.
int unmountAndUnlock(const char *dir)
{
    reopenRoot(dir);
    int result = unmountOnce(dir);
    VELMBootUnlock();
    return result;
}

// The partitions are mounted only under the install lock, so a mount that
// the new holder finds at its mount point was left by a holder that died.
// 0 when the mount point is free, -1 when a mount stays.
int clearStaleMounts(const char *dir)
{
    for (int i = 0; i < kMaxStaleMounts && VELMBootIsMounted(dir) == 1; ++i) {
        syslog(LOG_ERR, "%s(%d): %s is still mounted by a holder of the install lock that died: unmounting it",
               QARNC_SITE_ARGS, dir);
        if (unmountOnce(dir) != 0) {
            break;
        }
    }
    if (VELMBootIsMounted(dir) == 1) {
        syslog(LOG_ERR, "%s(%d): the mount on %s that a dead holder left cannot be removed", QARNC_SITE_ARGS,
               dir);
        return -1;
    }
    return 0;
}

int lockAndMount(const char *device, const char *dir)
{
    if (!VELMBootLock()) {
        return -1;
    }
    if (clearStaleMounts(dir) != 0 || VELMBootMount(device, dir) != 0) {
        VELMBootUnlock();
        return -1;
    }
    return 0;
}

// One field of a mountinfo line, its octal escapes (\040 and the like)
// undone; the rest of the line after it.
const char *mountinfoField(const char *p, std::string &out)
{
    out.clear();
    while (*p == ' ') {
        ++p;
    }
    for (; *p != '\0' && *p != ' ' && *p != '\n'; ++p) {
        if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] >= '0' && p[2] <= '7' && p[3] >= '0' && p[3] <= '7') {
            out += static_cast<char>((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0'));
            p += 3;
        } else {
            out += *p;
        }
    }
    return p;
}

}  // namespace

VELMBootMountFn VELMBootMountCallSet(VELMBootMountFn fn)
{
    VELMBootMountFn old = gMountCall;
    gMountCall = fn != nullptr ? fn : systemMount;
    return old;
}

VELMBootUmountFn VELMBootUmountCallSet(VELMBootUmountFn fn)
{
    VELMBootUmountFn old = gUmountCall;
    gUmountCall = fn != nullptr ? fn : systemUmount;
    return old;
}

VELMBootWaitFn VELMBootWaitSet(VELMBootWaitFn fn)
{
    VELMBootWaitFn old = gWaitCall;
    gWaitCall = fn != nullptr ? fn : systemWait;
    return old;
}

int VELMBootIsMounted(const char *dir)
{
    if (dir == nullptr) {
        return -1;
    }
    FILE *f = fopen("/proc/self/mountinfo", "re");
    if (f == nullptr) {
        return -1;
    }
    int found = 0;
    char *line = nullptr;
    size_t cap = 0;
    std::string field;
    // "id parent major:minor root mount-point options ..."
    while (found == 0 && getline(&line, &cap, f) > 0) {
        const char *p = line;
        for (int i = 0; i < 5; ++i) {
            p = mountinfoField(p, field);
        }
        found = field == dir;
    }
    if (found == 0 && ferror(f)) {
        found = -1;
    }
    free(line);
    fclose(f);  // NOLINT(cert-err33-c) read only: nothing to lose
    return found;
}

int VELMBootMount(const char *device, const char *dir)
{
    if (device == nullptr || dir == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", QARNC_SITE_ARGS);
        return -1;
    }
    freeMountPoint(dir);
    if (QARNCExec("/bin/mkdir", "-p", dir, nullptr, nullptr) != 0 || !mountPointIsRoots(dir)) {
        syslog(LOG_ERR, "%s(%d): failed to mkdir.", QARNC_SITE_ARGS);
        return -1;
    }
    if (gMountCall(device, dir, "ext2", MS_SILENT, nullptr) == 0) {
        closeRoot(dir);
        return 0;
    }
    // A busy device or mount point is already in use: no other type helps.
    if (errno == EBUSY) {
        return -1;
    }
    if (gMountCall(device, dir, "vfat", MS_SILENT, kVfatRootOnly) == 0) {
        return 0;
    }
    if (errno == EBUSY) {
        return -1;
    }
    syslog(LOG_ERR, "%s(%d): failed to mount boot device %s %s (errno:%d)", QARNC_SITE_ARGS, device, dir,
           errno);
    return -1;
}

// The boot partitions by the model: the loop devices of the boot disk, or
// the first disk's partitions.
const char *VELMBootPartitionDevice(int number)
{
    if (QARNCConfIsAliOrx()) {
        return number == 1 ? "/dev/sda1" : "/dev/sda2";
    }
    return number == 1 ? "/dev/velmboot1" : "/dev/velmboot2";
}

int VELMBootDeviceMount(const char *device, int mount)
{
    if (mount != 1) {
        return unmountAndUnlock(VELM_BOOT_MOUNT_POINT);
    }
    return lockAndMount(device != nullptr ? device : VELMBootPartitionDevice(2), VELM_BOOT_MOUNT_POINT);
}

int VELMBootPartitionLock()
{
    return VELMBootDeviceMount(VELMBootPartitionDevice(2), 1);
}

int VELMBootPartitionUnlock()
{
    return VELMBootDeviceMount(VELMBootPartitionDevice(2), 0);
}

int VELMFactoryPartitionLock()
{
    return VELMBootDeviceMount(VELMBootPartitionDevice(1), 1);
}

int VELMFactoryPartitionUnlock()
{
    return VELMBootDeviceMount(VELMBootPartitionDevice(1), 0);
}

int VELMBootClearDeadHolderMounts()
{
    int result = 0;
    for (const char *dir : {VELM_BOOT_MOUNT_POINT, VELM_ESP_MOUNT_POINT}) {
        if (VELMBootIsMounted(dir) != 1) {
            continue;
        }
        // Whoever mounted it did so under the install lock: once the lock
        // is ours, a mount still there is a dead holder's.
        if (!VELMBootLock()) {
            result = -1;
            continue;
        }
        if (clearStaleMounts(dir) != 0) {
            result = -1;
        }
        VELMBootUnlock();
    }
    return result;
}

int VELMBootESPMount(int mount)
{
    if (mount != 1) {
        return unmountAndUnlock(VELM_ESP_MOUNT_POINT);
    }
    return lockAndMount(VELMBootPartitionDevice(1), VELM_ESP_MOUNT_POINT);
}
