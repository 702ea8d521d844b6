#include "qarnc_err.h"
#include "qarnc_file.h"
#include "file_roots_own_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// In a directory that other users may write (a data volume's root), a name
// is trusted only as the descriptor that was checked: the entry is opened
// without following a link or blocking on a FIFO, and the descriptor itself
// must be root's own entry of the kind.  A later rename of the name cannot
// change what the caller then works on.
int QARNCFileOpenRootsAt(int dirfd, const char *name, mode_t kind)
{
    if (name == nullptr || name[0] == '\0' || (kind != S_IFDIR && kind != S_IFREG)) {
        QARNC_ERR(VelmErrBadParameter);
        errno = EINVAL;
        return -1;
    }
    int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (kind == S_IFDIR ? O_DIRECTORY : O_NOCTTY);
    struct stat seen;
    // Nothing but the wanted kind is ever opened: an open may act on a device.
    if (fstatat(dirfd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    if ((seen.st_mode & S_IFMT) != kind) {
        QARNC_ERR(VelmErrOpenFailed);
        errno = S_ISLNK(seen.st_mode) ? ELOOP : kind == S_IFDIR ? ENOTDIR : EINVAL;
        return -1;
    }
    int fd = openat(dirfd, name, flags);
    if (fd < 0) {
        int e = errno;
        QARNC_ERR(VelmErrOpenFailed);
        errno = e;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !qarncIsRootsOwn(st, kind)) {
        close(fd);
        QARNC_ERR(VelmErrOpenFailed);
        errno = EPERM;
        return -1;
    }
    return fd;
}
