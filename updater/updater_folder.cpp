// The run's root-only folders in the volume's root.
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"
#include "updater_folder.h"
#include "updt_boot.h"
#include "updt_identity.h"
#include "updt_stage.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <syslog.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

bool UPDTIsRootsAt(int dir, const char *name, mode_t kind)
{
    return QARNCFd(QARNCFileOpenRootsAt(dir, name, kind)).valid();
}

namespace {

// A fresh name ".PREFIX-NAME.<16 hex digits>" in out.
bool freshName(const char *prefix, const char *name, int tries, char *out, size_t size)
{
    unsigned long long salt = 0;
    if (getrandom(&salt, sizeof(salt), 0) != static_cast<ssize_t>(sizeof(salt))) {
        salt ^= static_cast<unsigned long long>(getpid()) << 32 | static_cast<unsigned>(tries);
    }
    int n = snprintf(out, size, ".%s-%s.%016llx", prefix, name, salt);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// Renames from in fromDir to a fresh name ".PREFIX-NAME.<16 hex digits>"
// in toDir; its new name in out.  0, or -1 with errno.
int setAsideAs(int fromDir, const char *from, int toDir, const char *prefix, const char *name, char *out,
               size_t size)
{
    for (int tries = 0; tries < 16; ++tries) {
        char aside[256];
        if (!freshName(prefix, name, tries, aside, sizeof(aside))) {
            return -1;
        }
        if (renameat2(fromDir, from, toDir, aside, RENAME_NOREPLACE) == 0) {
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

// A folder of root's own, mode 0700, made under a fresh name
// ".new-NAME.<16 hex digits>" in parent (in out), where nobody else can
// have put anything: its descriptor, or none (errno set).
QARNCFd makeApart(int parent, const char *name, char *out, size_t size)
{
    for (int tries = 0; tries < 16; ++tries) {
        if (!freshName("new", name, tries, out, size)) {
            return QARNCFd();
        }
        if (mkdirat(parent, out, 0700) == 0) {
            QARNCFd fd(QARNCFileOpenRootsAt(parent, out, S_IFDIR));
            if (!fd) {
                int e = errno;
                (void)unlinkat(parent, out, AT_REMOVEDIR);
                errno = e;
            }
            return fd;
        }
        if (errno != EEXIST) {
            return QARNCFd();
        }
    }
    errno = EEXIST;
    return QARNCFd();
}

// Puts the entry from in parent at name in one step: by an exchange with
// whatever stands there, or by a rename that replaces nothing where nothing
// does, repeating while the name changes under it, so that nobody holds the
// name in between.  1 when an entry stood there (it is now at from), 0 when
// none did, -1 with errno.
int putAtName(int parent, const char *from, const char *name)
{
    bool standing = UPDTExistsAt(parent, name);
    for (int round = 0; round < 64; ++round) {
        if (renameat2(parent, from, parent, name, standing ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0) {
            return standing ? 1 : 0;
        }
        if (errno != (standing ? ENOENT : EEXIST)) {
            return -1;
        }
        standing = !standing;   // it went, or came, meanwhile
    }
    errno = EAGAIN;
    return -1;
}

}  // namespace

bool UPDTIsAnybodyElses(int err)
{
    return err == EPERM || err == ELOOP || err == ENOTDIR || err == EINVAL;
}

QARNCFd UPDTOwnFolder(int parent, const char *name, bool fresh, char *movedAside, size_t size)
{
    if (movedAside != nullptr && size > 0) {
        movedAside[0] = '\0';
    }
    for (int round = 0; round < 4; ++round) {
        if (!fresh) {
            QARNCFd fd(QARNCFileOpenRootsAt(parent, name, S_IFDIR));
            if (fd) {
                return fd;
            }
            if (errno != ENOENT && !UPDTIsAnybodyElses(errno)) {
                return QARNCFd();   // whatever stands there cannot be told: it is neither used nor moved
            }
        }
        char apart[256];
        QARNCFd fd = makeApart(parent, name, apart, sizeof(apart));
        if (!fd) {
            return QARNCFd();
        }
        int displaced = putAtName(parent, apart, name);
        if (displaced < 0) {
            int e = errno;
            (void)unlinkat(parent, apart, AT_REMOVEDIR);
            errno = e;
            return QARNCFd();
        }
        if (displaced == 1) {
            // What stood at the name is now at the fresh name.
            if (UPDTIsRootsAt(parent, apart, S_IFDIR)) {
                if (!fresh) {
                    // Root's own folder came meanwhile: it is the folder,
                    // and the new one goes again.
                    if (renameat2(parent, apart, parent, name, RENAME_EXCHANGE) != 0 ||
                        unlinkat(parent, apart, AT_REMOVEDIR) != 0) {
                        return QARNCFd();
                    }
                    continue;
                }
                if (QARNCFileRemoveTreeAt(parent, apart) != 0) {
                    return QARNCFd();
                }
            } else if (errno != ENOENT) {   // an entry that has gone meanwhile is as good as moved aside
                if (!UPDTIsAnybodyElses(errno)) {
                    return QARNCFd();
                }
                if (setAsideAs(parent, apart, parent, "foreign", name, movedAside, size) != 0 && errno != ENOENT) {
                    return QARNCFd();
                }
            }
        }
        // The folder's name reaches the disk before anything is written that
        // only the folder can undo: after a power cut it is there.
        if (fsync(parent) != 0) {
            return QARNCFd();
        }
        return fd;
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
    if (UPDTHeldIdentity(held) != UPDTHeldIdentity(atName)) {
        return 0;   // the name leads elsewhere now: the folder itself is empty
    }
    return unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : -1;
}

int UPDTSetAside(int fromDir, const char *name, int toDir, const char *prefix, char *out, size_t size)
{
    return setAsideAs(fromDir, name, toDir, prefix, name, out, size);
}

bool UPDTNamesAt(int dir, bool (*keep)(const char *name), std::vector<std::string> &names)
{
    names.clear();
    QARNCFd own(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR *d = own ? fdopendir(own.get()) : nullptr;
    if (d == nullptr) {
        return false;
    }
    own.release();   // the listing's now
    errno = 0;
    while (const dirent *e = readdir(d)) {
        if (keep(e->d_name)) {
            names.emplace_back(e->d_name);
        }
    }
    // A listing cut short by an error is no listing.
    bool whole = errno == 0;
    closedir(d);
    return whole;
}

bool UPDTIsFreshNameOf(const char *entry, const char *prefix, const char *name)
{
    char head[256];
    int n = snprintf(head, sizeof(head), ".%s-%s.", prefix, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(head)) {
        return false;
    }
    const size_t len = strlen(entry);
    return len == static_cast<size_t>(n) + 16 && strncmp(entry, head, static_cast<size_t>(n)) == 0 &&
           strspn(entry + n, "0123456789abcdef") == 16;
}

namespace {

constexpr const char *kFixedFolders[] = {UPDT_BOOT_BACKUP_DIR, UPDT_STAGING_DIR, UPDT_STAGING_ASIDE_DIR};

bool isApartFolder(const char *entry)
{
    for (const char *name : kFixedFolders) {
        if (UPDTIsFreshNameOf(entry, "new", name)) {
            return true;
        }
    }
    return false;
}

}  // namespace

void UPDTApartFoldersRemove(int volume, const char *volumePath)
{
    std::vector<std::string> names;
    if (volume < 0 || !UPDTNamesAt(volume, isApartFolder, names)) {
        return;
    }
    for (const std::string &name : names) {
        if (!UPDTIsRootsAt(volume, name.c_str(), S_IFDIR)) {
            continue;   // only root's own folder is one a run made
        }
        if (QARNCFileRemoveTreeAt(volume, name.c_str()) != 0) {
            QARNC_LOG(LOG_ERR, "cannot remove %s/%s [%m]", volumePath, name.c_str());
        } else {
            QARNC_LOG(LOG_ERR, "%s/%s is what a run that was stopped while it made its folder left: removed",
                      volumePath, name.c_str());
        }
    }
}

void UPDTMovedAsideLog(QARNCLogSite site, const std::string &volumePath, const char *name, const char *moved,
                       const char *what)
{
    QARNC_LOG_AT(site, LOG_ERR, "%s/%s is not %s: moved aside to %s/%s, never used", volumePath.c_str(), name, what,
                 volumePath.c_str(), moved);
}

bool UPDTForeignMoveAside(QARNCLogSite site, int volume, const std::string &volumePath, const char *name, mode_t kind)
{
    char moved[PATH_MAX];
    int rc = QARNCFileMoveAsideForeignAt(volume, name, kind, moved, sizeof(moved));
    if (rc < 0) {
        QARNC_LOG_AT(site, LOG_ERR, "cannot move %s/%s aside [%m]", volumePath.c_str(), name);
        return false;
    }
    if (rc == 1) {
        UPDTMovedAsideLog(site, volumePath, name, moved);
    }
    return true;
}

QARNCFd UPDTOwnFolderLogged(QARNCLogSite site, int volume, const std::string &volumePath, const char *name)
{
    char moved[PATH_MAX];
    QARNCFd fd = UPDTOwnFolder(volume, name, false, moved, sizeof(moved));
    if (moved[0] != '\0') {
        UPDTMovedAsideLog(site, volumePath, name, moved);
    }
    if (!fd) {
        QARNC_LOG_AT(site, LOG_ERR, "cannot make %s/%s [%m]", volumePath.c_str(), name);
    }
    return fd;
}
