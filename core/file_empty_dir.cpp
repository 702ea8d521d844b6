#include "qarnc.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Removes the entries of the open directory fd, depth first; false at the
// first that cannot go (errno set).  The directory's own name is the
// caller's.  A directory changed under readdir may hide names from it: the
// passes go on until one finds nothing left to remove.
bool emptyDirectory(int fd, int depth)
{
    DIR *d = fdopendir(fd);
    if (d == nullptr) {
        int e = errno;
        close(fd);
        errno = e;
        return false;
    }
    bool ok = true;
    int e = 0;
    for (bool removed = true; ok && removed;) {
        removed = false;
        rewinddir(d);
        for (;;) {
            errno = 0;
            struct dirent *entry = readdir(d);
            if (entry == nullptr) {
                // A read error is not the end of the directory.
                ok = errno == 0;
                e = errno;
                break;
            }
            const char *name = entry->d_name;
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
                continue;
            }
            struct stat st;
            if (fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) {
                    continue;
                }
                ok = false;
                e = errno;
                break;
            }
            if (S_ISDIR(st.st_mode)) {
                int sub = depth < 64 ? openat(dirfd(d), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
                if (sub < 0 || !emptyDirectory(sub, depth + 1) || unlinkat(dirfd(d), name, AT_REMOVEDIR) != 0) {
                    ok = false;
                    e = sub < 0 && depth >= 64 ? ELOOP : errno;
                    break;
                }
            } else if (unlinkat(dirfd(d), name, 0) != 0 && errno != ENOENT) {
                ok = false;
                e = errno;
                break;
            }
            removed = true;
        }
    }
    closedir(d);
    errno = e;
    return ok;
}

}  // namespace

// Empties a directory through its descriptor: what it holds goes, links
// removed and never followed, wherever the directory's name now points.
int QARNCFileEmptyDir(int fd)
{
    // The directory stream takes the descriptor it is given: it gets a copy,
    // and the caller's stays open.
    int own = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (!emptyDirectory(own, 0)) {
        QARNC_ERR(VelmErrWriteFailed);
        return -1;
    }
    return 0;
}
