// The run's root-only folders in the volume's root.
#include "qarnc_fd.h"
#include "qarnc_file.h"
#include "updater_folder.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

bool UPDTIsRootsAt(int dir, const char *name, mode_t kind)
{
    return QARNCFd(QARNCFileOpenRootsAt(dir, name, kind)).valid();
}

QARNCFd UPDTOwnFolder(int parent, const char *name, bool fresh, char *movedAside, size_t size)
{
    if (movedAside != nullptr && size > 0) {
        movedAside[0] = '\0';
    }
    for (int round = 0; round < 4; ++round) {
        QARNCFd fd(QARNCFileOpenRootsAt(parent, name, S_IFDIR));
        if (fd && !fresh) {
            return fd;
        }
        if (fd) {
            fd.reset();
            if (QARNCFileRemoveTreeAt(parent, name) != 0) {
                return QARNCFd();
            }
        } else if (errno != ENOENT && QARNCFileMoveAsideForeignAt(parent, name, S_IFDIR, movedAside, size) < 0) {
            return QARNCFd();
        }
        if (mkdirat(parent, name, 0700) != 0) {
            if (errno == EEXIST) {
                continue;   // somebody was quicker: look again
            }
            return QARNCFd();
        }
        fd.reset(QARNCFileOpenRootsAt(parent, name, S_IFDIR));
        // The folder's name reaches the disk before anything is written that
        // only the folder can undo: after a power cut it is there.
        if (fd && fsync(parent) != 0) {
            return QARNCFd();
        }
        if (fd) {
            return fd;
        }
    }
    errno = EEXIST;
    return QARNCFd();
}

bool UPDTExistsAt(int dir, const char *name)
{
    struct stat st;
    return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int UPDTOwnFolderRemove(int parent, const char *name, int fd)
{
    struct stat held, atName;
    if (QARNCFileEmptyDir(fd) != 0 || fstat(fd, &held) != 0) {
        return -1;
    }
    if (fstatat(parent, name, &atName, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    if (held.st_dev != atName.st_dev || held.st_ino != atName.st_ino) {
        return 0;   // the name leads elsewhere now: the folder itself is empty
    }
    return unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : -1;
}

int UPDTSetAside(int fromDir, const char *name, int toDir, const char *prefix, char *out, size_t size)
{
    for (int tries = 0; tries < 16; ++tries) {
        unsigned long long salt = 0;
        if (getrandom(&salt, sizeof(salt), 0) != static_cast<ssize_t>(sizeof(salt))) {
            salt ^= static_cast<unsigned long long>(getpid()) << 32 | static_cast<unsigned>(tries);
        }
        char aside[256];
        int n = snprintf(aside, sizeof(aside), ".%s-%s.%016llx", prefix, name, salt);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(aside)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        if (renameat2(fromDir, name, toDir, aside, RENAME_NOREPLACE) == 0) {
            if (out != nullptr && size > 0) {
                snprintf(out, size, "%s", aside);
            }
            return 0;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}
