#include "qarnc_err.h"
#include "qarnc_file.h"
#include "file_roots_own_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

// Whatever another user left at a fixed name that root needs is neither
// used, entered nor deleted: it is renamed, as it is, to a fresh name beside
// it, which renameat2's RENAME_NOREPLACE guarantees nobody else holds.  The
// name may be relative to an open directory (a data volume's root, whose
// own name another user might change meanwhile).
int QARNCFileMoveAsideForeignAt(int dirfd, const char *path, mode_t kind, char *movedTo, size_t size)
{
    if (path == nullptr || path[0] == '\0' || (kind != S_IFDIR && kind != S_IFREG) ||
        (movedTo == nullptr && size != 0)) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (movedTo != nullptr && size > 0) {
        movedTo[0] = '\0';
    }
    struct stat st;
    if (fstatat(dirfd, path, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return 0;
        }
        QARNC_ERR(VelmErrStatFailed);
        return -1;
    }
    if (qarncIsRootsOwn(st, kind)) {
        return 0;
    }
    const char *slash = strrchr(path, '/');
    const int dirLen = slash == nullptr ? 0 : static_cast<int>(slash - path) + 1;
    const char *base = slash == nullptr ? path : slash + 1;
    for (int tries = 0; tries < 16; ++tries) {
        unsigned long long salt = 0;
        if (getrandom(&salt, sizeof salt, 0) != static_cast<ssize_t>(sizeof salt)) {
            salt ^= static_cast<unsigned long long>(getpid()) << 32 | static_cast<unsigned>(tries);
        }
        char aside[4096];
        int n = snprintf(aside, sizeof aside, "%.*s.foreign-%s.%016llx", dirLen, path, base, salt);
        if (n < 0 || static_cast<size_t>(n) >= sizeof aside) {
            QARNC_ERR(VelmErrBufferTooSmall);
            return -1;
        }
        if (renameat2(dirfd, path, dirfd, aside, RENAME_NOREPLACE) == 0) {
            if (movedTo != nullptr && size > 0) {
                snprintf(movedTo, size, "%s", aside);
            }
            return 1;
        }
        if (errno == ENOENT) {
            return 0;   // gone meanwhile: the name is free
        }
        if (errno != EEXIST) {
            QARNC_ERR(VelmErrRenameFailed);
            return -1;
        }
    }
    QARNC_ERR(VelmErrRenameFailed);
    return -1;
}
