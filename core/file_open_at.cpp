#include "qarnc_err.h"
#include "qarnc_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// What a patch holds is reached through the directory the program opened,
// never through a path that another user may change on the way: the name
// is resolved below that directory only, every component a real entry of
// it (no link, no "..", no absolute name).  Nothing is opened before its
// kind is known (an open may act on a device), and the descriptor the
// caller gets is the entry that was looked at.
int QARNCFileOpenAt(int dirfd, const char *name, int flags, mode_t kind)
{
    if (name == nullptr || name[0] == '\0' || name[0] == '/' || (kind != S_IFREG && kind != S_IFDIR)) {
        QARNC_ERR(VelmErrBadParameter);
        errno = EINVAL;
        return -1;
    }
    struct open_how how = {};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int path = static_cast<int>(syscall(SYS_openat2, dirfd, name, &how, sizeof(how)));
    if (path < 0) {
        int e = errno;
        QARNC_ERR(e == EXDEV ? VelmErrBadParameter : VelmErrOpenFailed);
        errno = e;
        return -1;
    }
    struct stat st;
    int err = 0;
    if (fstat(path, &st) != 0) {
        err = errno;
    } else if ((st.st_mode & S_IFMT) != kind) {
        err = S_ISLNK(st.st_mode) ? ELOOP : kind == S_IFDIR ? ENOTDIR : EINVAL;
    }
    int fd = -1;
    if (err == 0) {
        // The entry that was looked at is opened through its own descriptor.
        char self[32];
        snprintf(self, sizeof(self), "/proc/self/fd/%d", path);
        int open = (flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_PATH | O_TMPFILE)) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        if (kind == S_IFDIR) {
            open |= O_DIRECTORY;
        }
        fd = ::open(self, open);
        err = fd < 0 ? errno : 0;
        struct stat now;
        if (fd >= 0 && (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
            err = ESTALE;
            close(fd);
            fd = -1;
        }
    }
    close(path);
    if (fd < 0) {
        QARNC_ERR(err == EINVAL || err == ENOTDIR || err == ELOOP ? VelmErrReadFailed : VelmErrOpenFailed);
        errno = err;
    }
    return fd;
}
