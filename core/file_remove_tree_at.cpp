#include "file_listing_internal.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


// rm -rf of one entry through descriptors: a link is removed, never
// followed, and a directory that someone renames meanwhile is emptied where
// it now is, not where its name now points.
int QARNCFileRemoveTreeAt(int dirfd, const char *name)
{
    if (!qarncIsEntryName(name)) {
        QARNC_ERR(VelmErrBadParameter);
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return 0;
        }
        QARNC_ERR(VelmErrStatFailed);
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (unlinkat(dirfd, name, 0) != 0 && errno != ENOENT) {
            QARNC_ERR(VelmErrWriteFailed);
            return -1;
        }
        return 0;
    }
    struct stat held;
    {
        QARNCFd fd(openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd || fstat(fd.get(), &held) != 0 || QARNCFileEmptyDir(fd.get()) != 0) {
            QARNC_ERR(VelmErrWriteFailed);
            return -1;
        }
    }
    // The emptied directory goes by the name only while the name still
    // holds it: an entry that took its place is not the one asked for.
    struct stat atName;
    if (fstatat(dirfd, name, &atName, AT_SYMLINK_NOFOLLOW) == 0 && atName.st_dev == held.st_dev &&
        atName.st_ino == held.st_ino && unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        QARNC_ERR(VelmErrWriteFailed);
        return -1;
    }
    return 0;
}
