// The check of boot partition 2's filesystem before anything is written to
// it after a power cut: the partition is ext2 without a journal (or vfat),
// so a cut in the middle of a write can leave blocks claimed twice or
// inodes lost, and the kernel's driver then frees what is still in use.
// The checker runs on the unmounted device under the install lock, so that
// nothing mounts it meanwhile.
#include "boot.h"
#include "qarnc_proc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum class Fs { Unknown, Ext2, Vfat };

// The filesystem by its superblock: ext2's magic at 1080, a FAT boot
// sector's signature with its type text.
Fs filesystemOf(const char *device)
{
    int fd = open(device, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Fs::Unknown;
    }
    unsigned char block[2048];
    size_t got = 0;
    while (got < sizeof(block)) {
        ssize_t n = pread(fd, block + got, sizeof(block) - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got < sizeof(block)) {
        return Fs::Unknown;
    }
    if (block[1080] == 0x53 && block[1081] == 0xEF) {
        return Fs::Ext2;
    }
    if (block[510] == 0x55 && block[511] == 0xAA &&
        (memcmp(block + 54, "FAT", 3) == 0 || memcmp(block + 82, "FAT32", 5) == 0)) {
        return Fs::Vfat;
    }
    return Fs::Unknown;
}

}  // namespace

int VELMBootPartitionCheck(int forkFlags, char *command, size_t size)
{
    const char *device = VELMBootPartitionDevice(2);
    if (command != nullptr && size > 0) {
        command[0] = '\0';
    }
    if (!VELMBootLock()) {
        return -2;
    }
    int result;
    if (VELMBootIsMounted(VELM_BOOT_MOUNT_POINT) != 0) {
        result = -2;
    } else {
        Fs fs = filesystemOf(device);
        const char *checker = fs == Fs::Ext2 ? "/sbin/e2fsck" : "/sbin/fsck.vfat";
        const char *option = fs == Fs::Ext2 ? "-fy" : "-a";
        if (command != nullptr && size > 0) {
            snprintf(command, size, "%s %s %s", strrchr(checker, '/') + 1, option, device);
        }
        if (fs == Fs::Unknown) {
            result = -3;
        } else if (access(checker, X_OK) != 0) {
            result = -1;
        } else {
            result = QARNCExecl(checker, forkFlags, option, device, static_cast<const char *>(nullptr));
        }
    }
    int e = errno;
    VELMBootUnlock();
    errno = e;
    return result;
}
