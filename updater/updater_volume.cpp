// The data volume of the run, held as a descriptor opened when the volume
// was checked: what the program itself reads and writes in the volume's
// root (the backup folder, the staged files) is opened relative to it, never
// by a path that another user could redirect, and a restore still finds the
// backup on a volume that was unmounted lazily meanwhile.  Before each step
// that writes for the next boot the run makes sure that the volume's path
// still leads to that volume: staged on whatever lies below the path then
// (the root filesystem, once the volume is gone), the update would be lost
// at the next boot.
#include "updt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// The checked volume: its path, descriptor, and the directory and mount
// the path led to.
struct CheckedVolume {
    char path[sizeof(UpdaterSettings::volumePath)] = "";
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    uint64_t mount = 0;
};
CheckedVolume gVolume;

// The directory and the mount that fd or path (relative to AT_FDCWD) is.
bool identify(int fd, const char *path, dev_t &dev, ino_t &ino, uint64_t &mount)
{
    struct statx st;
    int flags = fd >= 0 ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
    if (statx(fd >= 0 ? fd : AT_FDCWD, fd >= 0 ? "" : path, flags, STATX_INO | STATX_TYPE | STATX_MNT_ID, &st) != 0 ||
        !S_ISDIR(st.stx_mode)) {
        return false;
    }
    dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    ino = st.stx_ino;
    mount = (st.stx_mask & STATX_MNT_ID) != 0 ? st.stx_mnt_id : 0;
    return true;
}

}  // namespace

int UPDTVolumeRecord()
{
    const char *path = gUpdaterSettings.volumePath;
    if (gVolume.fd >= 0) {
        close(gVolume.fd);
    }
    gVolume = CheckedVolume{};
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (!identify(fd, nullptr, gVolume.dev, gVolume.ino, gVolume.mount)) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    gVolume.fd = fd;
    snprintf(gVolume.path, sizeof(gVolume.path), "%s", path);
    return 0;
}

int UPDTVolumeDir()
{
    // A volume named anew (or never checked) is taken as it is now.
    if (gVolume.fd < 0 || strcmp(gVolume.path, gUpdaterSettings.volumePath) != 0) {
        if (UPDTVolumeRecord() != 0) {
            return -1;
        }
    }
    return gVolume.fd;
}

int UPDTVolumeCheck()
{
    if (UPDTVolumeDir() < 0) {
        QARNC_LOG(LOG_ERR, "the volume %s cannot be opened [%m]", gUpdaterSettings.volumePath);
        return -1;
    }
    dev_t dev;
    ino_t ino;
    uint64_t mount;
    if (!identify(-1, gVolume.path, dev, ino, mount)) {
        QARNC_LOG(LOG_ERR, "the volume %s that was checked is gone [%m]", gVolume.path);
        return -1;
    }
    if (dev != gVolume.dev || ino != gVolume.ino || mount != gVolume.mount) {
        QARNC_LOG(LOG_ERR, "%s is no longer the volume that was checked: another filesystem lies there now",
                  gVolume.path);
        return -1;
    }
    return 0;
}
