#include "qarnc_err.h"
#include "qarnc_file.h"
#include "file_roots_own_internal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Root's new entry: made exclusively (never through a link), with its
// mode whatever the umask.  0 made, or errno (EEXIST: someone was quicker).
int makeOwn(const char *path, mode_t kind)
{
    if (kind == S_IFDIR) {
        if (mkdir(path, 0755) != 0) {
            return errno;
        }
        // In a sticky directory nobody else can rename or remove it now.
        return chmod(path, 0755) == 0 ? 0 : errno;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        return errno;
    }
    int rc = fchmod(fd, 0644) == 0 ? 0 : errno;
    close(fd);
    return rc;
}

}  // namespace

// A root-run program that writes at a fixed name in world-writable /tmp
// never writes into, or through, what someone else made there: the entry
// is taken off the name first.  Another user's directory is never entered
// or deleted, only moved; a file, link or FIFO may be unlinked instead when
// the caller says so (a report file), which never touches a link's target.
int QARNCFileClaimForRoot(const char *path, mode_t kind, int flags)
{
    if (path == nullptr || path[0] != '/' || (kind != S_IFDIR && kind != S_IFREG) ||
        ((flags & ClaimFresh) != 0 && kind != S_IFREG)) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    // Only root can leave root's own entry; any other process would move
    // its own aside again at every call.
    if (geteuid() != 0) {
        QARNC_ERR(VelmErrNotSupported);
        return -1;
    }
    bool freshened = (flags & ClaimFresh) == 0;
    // A name taken again between our look and our create is looked at again.
    for (int round = 0; round < 4; ++round) {
        struct stat st;
        if (lstat(path, &st) != 0) {
            if (errno != ENOENT) {
                QARNC_ERR(VelmErrStatFailed);
                return -1;
            }
        } else if (qarncIsRootsOwn(st, kind)) {
            if (freshened) {
                return 0;
            }
            if (unlink(path) != 0 && errno != ENOENT) {
                QARNC_ERR(VelmErrWriteFailed);
                return -1;
            }
        } else if ((flags & ClaimRemoveForeign) != 0 && !S_ISDIR(st.st_mode)) {
            if (unlink(path) != 0 && errno != ENOENT) {
                QARNC_ERR(VelmErrWriteFailed);
                return -1;
            }
        } else {
            char moved[4096];
            int rc = QARNCFileMoveAsideForeign(path, kind, moved, sizeof moved);
            if (rc < 0) {
                return -1;
            }
            if (rc == 1) {
                QARNC_LOG(LOG_WARNING, "A foreign entry at %s was moved aside to %s", path, moved);
            }
        }
        freshened = true;
        int err = makeOwn(path, kind);
        if (err == 0) {
            return 1;
        }
        if (err != EEXIST) {
            QARNC_ERR(kind == S_IFDIR ? VelmErrMkdirFailed : VelmErrOpenFailed);
            return -1;
        }
    }
    QARNC_ERR(VelmErrAlreadyExists);
    return -1;
}
