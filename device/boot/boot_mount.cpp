// Mounting the boot-disk partitions, each mount under the install lock: boot
// partition 2 or the factory partition on "/tmp/bootmnt", the factory
// partition as EFI system partition on "/boot/efi".
#include "velm.h"

#include <cerrno>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>

namespace {

int systemMount(const char *source, const char *target, const char *fsType, unsigned long flags, const void *data)
{
    return mount(source, target, fsType, flags, data);
}

VELMBootMountFn gMountCall = systemMount;

// The boot partitions by the model: the loop devices of the boot disk, or
// the first disk's partitions.
const char *partitionDevice(int number)
{
    if (QARNCConfIsAliOrx()) {
        return number == 1 ? "/dev/sda1" : "/dev/sda2";
    }
    return number == 1 ? "/dev/velmboot1" : "/dev/velmboot2";
}

// The mount points lie in world-writable /tmp (and /boot): a link or a
// directory that another user planted there would put the boot partition,
// and root's copies and deletions on it, where that user chose.
bool mountPointIsRoots(const char *dir)
{
    struct stat st;
    return lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0;
}

// Unmounts dir and releases the lock.  A dir with nothing mounted is no
// failure; any other failed unmount is told to the caller, after the lock
// is released all the same.
int unmountAndUnlock(const char *dir)
{
    int result = 0;
    if (umount2(dir, UMOUNT_NOFOLLOW) != 0 && errno != EINVAL && errno != ENOENT) {
        syslog(LOG_ERR, "%s(%d): failed to umount %s (errno:%d)", __FILE_NAME__, __LINE__, dir, errno);
        result = -1;
    }
    VELMBootUnlock();
    return result;
}

int lockAndMount(const char *device, const char *dir)
{
    if (!VELMBootLock()) {
        return -1;
    }
    if (VELMBootMount(device, dir) != 0) {
        VELMBootUnlock();
        return -1;
    }
    return 0;
}

}  // namespace

VELMBootMountFn VELMBootMountCallSet(VELMBootMountFn fn)
{
    VELMBootMountFn old = gMountCall;
    gMountCall = fn != nullptr ? fn : systemMount;
    return old;
}

int VELMBootMount(const char *device, const char *dir)
{
    if (device == nullptr || dir == nullptr) {
        syslog(LOG_ERR, "%s(%d): parameter error", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (QARNCExec("/bin/mkdir", "-p", dir, nullptr, nullptr) != 0 || !mountPointIsRoots(dir)) {
        syslog(LOG_ERR, "%s(%d): failed to mkdir.", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (gMountCall(device, dir, "ext2", MS_SILENT, nullptr) == 0) {
        return 0;
    }
    // A busy device or mount point is already in use: no other type helps.
    if (errno == EBUSY) {
        return -1;
    }
    if (gMountCall(device, dir, "vfat", MS_SILENT, nullptr) == 0) {
        return 0;
    }
    if (errno == EBUSY) {
        return -1;
    }
    syslog(LOG_ERR, "%s(%d): failed to mount boot device %s %s (errno:%d)", __FILE_NAME__, __LINE__, device, dir,
           errno);
    return -1;
}

int VELMBootDeviceMount(const char *device, int mount)
{
    if (mount != 1) {
        return unmountAndUnlock(VELM_BOOT_MOUNT_POINT);
    }
    return lockAndMount(device != nullptr ? device : partitionDevice(2), VELM_BOOT_MOUNT_POINT);
}

int VELMBootPartitionLock()
{
    return VELMBootDeviceMount(partitionDevice(2), 1);
}

int VELMBootPartitionUnlock()
{
    return VELMBootDeviceMount(partitionDevice(2), 0);
}

int VELMFactoryPartitionLock()
{
    return VELMBootDeviceMount(partitionDevice(1), 1);
}

int VELMFactoryPartitionUnlock()
{
    return VELMBootDeviceMount(partitionDevice(1), 0);
}

int VELMBootESPMount(int mount)
{
    if (mount != 1) {
        return unmountAndUnlock(VELM_ESP_MOUNT_POINT);
    }
    return lockAndMount(partitionDevice(1), VELM_ESP_MOUNT_POINT);
}
