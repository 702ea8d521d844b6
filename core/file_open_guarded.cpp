#include "qarnc_err.h"
#include "qarnc_file.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxLinks = 8;

// Follows the links at path itself (not those of its directories) as far
// as the rule allows, into `resolved`; *st is the lstat of what is there.
// 0, or -1 with errno.
int resolve(const char *path, int linkRule, char (&resolved)[PATH_MAX], struct stat *st)
{
    const size_t length = strlen(path);
    if (length >= sizeof resolved) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(resolved, path, length + 1);
    for (int hops = 0;; ++hops) {
        if (lstat(resolved, st) != 0) {
            return -1;
        }
        if (!S_ISLNK(st->st_mode)) {
            return 0;
        }
        // The kernel's own rule for links in sticky directories: only those
        // of the directory's owner (root for /tmp) are followed.
        if (linkRule != OpenRootLink || st->st_uid != 0 || hops == kMaxLinks) {
            errno = ELOOP;
            return -1;
        }
        char target[PATH_MAX];
        ssize_t n = readlink(resolved, target, sizeof target - 1);
        if (n < 0) {
            return -1;
        }
        target[n] = '\0';
        if (target[0] == '/') {
            memcpy(resolved, target, static_cast<size_t>(n) + 1);
            continue;
        }
        char *slash = strrchr(resolved, '/');
        size_t dirLen = slash == nullptr ? 0 : static_cast<size_t>(slash - resolved) + 1;
        if (dirLen + static_cast<size_t>(n) >= sizeof resolved) {
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(resolved + dirLen, target, static_cast<size_t>(n) + 1);
    }
}

bool isPlainFile(const struct stat &st)
{
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    if (st.st_nlink != 1) {
        errno = EMLINK;
        return false;
    }
    return true;
}

}  // namespace

// A root-run program writing at a fixed name in /tmp must not be turned
// against another file: a planted link would redirect the write, a hard
// link would overwrite the file it shares, and a FIFO or device would block
// or act.  The type is checked before the open (nothing but a regular file
// is ever opened) and again on the descriptor, which must be the file that
// was checked.
int QARNCFileOpenGuarded(const char *path, int flags, mode_t mode, int linkRule, struct stat *st)
{
    if (path == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        errno = EINVAL;
        return -1;
    }
    const int create = flags & O_CREAT;
    flags &= ~(O_CREAT | O_EXCL);
    flags |= O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // Two rounds: a file created by someone else between our look and our
    // exclusive create is looked at again.
    for (int round = 0; round < 2; ++round) {
        char resolved[PATH_MAX];
        struct stat seen;
        int fd;
        bool created = false;
        if (resolve(path, linkRule, resolved, &seen) == 0) {
            if (!isPlainFile(seen)) {
                break;
            }
            fd = open(resolved, flags);
        } else if (errno == ENOENT && create) {
            fd = open(resolved, flags | O_CREAT | O_EXCL, mode);
            if (fd < 0 && errno == EEXIST) {
                continue;
            }
            created = true;
        } else {
            break;
        }
        if (fd < 0) {
            break;
        }
        struct stat now;
        if (fstat(fd, &now) != 0) {
            int saved = errno;
            close(fd);
            errno = saved;
            break;
        }
        bool same = created || (now.st_dev == seen.st_dev && now.st_ino == seen.st_ino);
        if (!same || !isPlainFile(now)) {
            if (!same) {
                errno = EINVAL;
            }
            int saved = errno;
            close(fd);
            errno = saved;
            break;
        }
        if (st != nullptr) {
            *st = now;
        }
        return fd;
    }
    int saved = errno;
    QARNC_ERR(VelmErrOpenFailed);
    errno = saved;
    return -1;
}
