#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary's name beside the target, unknown to anybody beforehand:
// another user who can write into the folder cannot have a link waiting at
// it, and the exclusive create refuses anything that stands there anyway.
int replacingTemporaryAt(int dirFd, const char *name, char *temp, size_t size)
{
    for (int round = 0; round < 16; ++round) {
        unsigned long long salt = 0;
        if (getrandom(&salt, sizeof salt, 0) != static_cast<ssize_t>(sizeof salt)) {
            salt ^= static_cast<unsigned long long>(getpid()) << 32 | static_cast<unsigned>(round);
        }
        int n = snprintf(temp, size, ".%s.%016llx", name, salt);
        if (n < 0 || static_cast<size_t>(n) >= size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        // Readable by nobody else until the content and the mode are final.
        int fd = openat(dirFd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// The whole buffer, whatever signals and short writes cut it into; a write
// that takes nothing means a full disk.
bool replacingWriteAll(int fd, const char *bytes, size_t size)
{
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A temporary that will not be renamed, emptied on the disk before its name
// goes; it goes whether or not it could be emptied.
void emptyTemporary(int fd)
{
    if (ftruncate(fd, 0) == 0) {
        (void)fsync(fd);
    }
}

// The same for the temporary temp in dirFd once its descriptor is closed:
// the writer's own fresh name, reopened without following a link.
void emptyTemporaryAt(int dirFd, const char *temp)
{
    QARNCFd fd(openat(dirFd, temp, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd) {
        emptyTemporary(fd.get());
    }
}

// The steps of both writers.  With nameFirst, the temporary's name is on
// the disk while the temporary is still empty, before a byte is written into
// it: on a filesystem without a journal (ext2), a power cut then never
// leaves written blocks in an inode that no name holds, which only a check
// by hand repairs; a cut before that sync leaves at most an empty inode,
// which a preen clears.  A temporary that fails is emptied before it goes.
int replacingWrite(int dirFd, const char *name, const void *data, size_t size, mode_t mode, bool nameFirst)
{
    if (dirFd < 0 || name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr ||
        (data == nullptr && size != 0)) {
        QARNC_ERR(VelmErrBadParameter);
        errno = dirFd < 0 ? EBADF : EINVAL;
        return -1;
    }
    char temp[NAME_MAX + 1];
    int fd = replacingTemporaryAt(dirFd, name, temp, sizeof temp);
    if (fd < 0) {
        int e = errno;
        QARNC_ERR(VelmErrOpenFailed);
        errno = e;
        return -1;
    }
    int failure = VelmErrNone;
    int e = 0;
    if (nameFirst && fsync(dirFd) != 0) {
        failure = VelmErrWriteFailed;
        e = errno;
    }
    if (failure == VelmErrNone &&
        (fchmod(fd, mode) != 0 || !replacingWriteAll(fd, static_cast<const char *>(data), size) || fsync(fd) != 0)) {
        failure = VelmErrWriteFailed;
        e = errno;
    }
    if (failure != VelmErrNone && nameFirst) {
        emptyTemporary(fd);
    }
    if (close(fd) != 0 && failure == VelmErrNone) {
        failure = VelmErrCloseFailed;
        e = errno;
        if (nameFirst) {
            emptyTemporaryAt(dirFd, temp);
        }
    }
    if (failure == VelmErrNone && renameat(dirFd, temp, dirFd, name) != 0) {
        failure = VelmErrRenameFailed;
        e = errno;
        if (nameFirst) {
            emptyTemporaryAt(dirFd, temp);
        }
    }
    if (failure != VelmErrNone) {
        (void)unlinkat(dirFd, temp, 0);
        QARNC_ERR(failure);
        errno = e;
        return -1;
    }
    // The new name's entry reaches the disk before the caller counts on it.
    if (fsync(dirFd) != 0) {
        e = errno;
        QARNC_ERR(VelmErrWriteFailed);
        errno = e;
        return -1;
    }
    return 0;
}

}  // namespace

// The name holds the old content or the new one, never a part of either,
// also across a crash: the new content is on the disk before the rename,
// and the rename is on the disk before the call returns.  The rename
// replaces whatever entry stood at the name (a link is replaced, never
// followed), so nothing that stood there is ever written into.
int QARNCFileWriteReplacingAt(int dirFd, const char *name, const void *data, size_t size, mode_t mode)
{
    return replacingWrite(dirFd, name, data, size, mode, false);
}

int QARNCFileWriteReplacingNamedFirstAt(int dirFd, const char *name, const void *data, size_t size, mode_t mode)
{
    return replacingWrite(dirFd, name, data, size, mode, true);
}
