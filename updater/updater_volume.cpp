// The data volume of an update run, held as a descriptor opened when the
// volume was checked: what the program itself reads and writes in the
// volume's root (the backup folder, the staged files) is opened relative to
// it, never by a path that another user could redirect, and a restore still
// finds the backup on a volume that was unmounted lazily meanwhile.  Before
// each step that writes for the next boot the run makes sure that the
// volume's path still leads to that volume: staged on whatever lies below
// the path then (the root filesystem, once the volume is gone), the update
// would be lost at the next boot.
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "updt_identity.h"
#include "updt_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// The directory and the mount that fd or path (relative to AT_FDCWD) is.
bool identify(int fd, const char *path, FileIdentity &id)
{
    struct statx st;
    int flags = fd >= 0 ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
    if (statx(fd >= 0 ? fd : AT_FDCWD, fd >= 0 ? "" : path, flags, STATX_INO | STATX_TYPE | STATX_MNT_ID, &st) != 0 ||
        !S_ISDIR(st.stx_mode)) {
        return false;
    }
    id = FileIdentity{};
    id.dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    id.ino = st.stx_ino;
    id.mount = (st.stx_mask & STATX_MNT_ID) != 0 ? st.stx_mnt_id : 0;
    return true;
}

}  // namespace

bool UPDTVolumeOpen(const char *path, RunVolume &v)
{
    v = RunVolume{};
    v.path = path != nullptr ? path : "";
    QARNCFd fd(open(v.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || !identify(fd.get(), nullptr, v.id)) {
        v.openErrno = fd ? ENOTDIR : errno;
        errno = v.openErrno;
        return false;
    }
    v.fd = std::move(fd);
    return true;
}

int UPDTVolumeCheck(const RunVolume &v)
{
    if (!v.fd) {
        errno = v.openErrno;
        QARNC_LOG(LOG_ERR, "the volume %s cannot be opened [%m]", v.path.c_str());
        return -1;
    }
    FileIdentity now;
    if (!identify(-1, v.path.c_str(), now)) {
        QARNC_LOG(LOG_ERR, "the volume %s that was checked is gone [%m]", v.path.c_str());
        return -1;
    }
    if (now != v.id) {
        QARNC_LOG(LOG_ERR, "%s is no longer the volume that was checked: another filesystem lies there now",
                  v.path.c_str());
        return -1;
    }
    return 0;
}
