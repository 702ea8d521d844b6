#include "fs.h"
#include "qarnc_err.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

struct MkdirRequest {
    bool replaceNonDir;
    mode_t mode;
    bool chownWanted;
    uid_t uid;
    gid_t gid;
};

// Makes sure that the prefix `dir` of the path is a directory; `last` tells
// whether nothing but slashes follows it.  0, or -1 with errno and the record.
int ensureDirectory(const char *dir, bool last, const MkdirRequest &req)
{
    struct stat st;
    // stat follows links: a link that leads to a directory is used as one and
    // is never removed, whatever replaceNonDir says.
    if (stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) {
        return 0;
    }
    if (lstat(dir, &st) == 0) {
        // Something that is not a directory (a file, a device, a dangling link).
        if (!req.replaceNonDir) {
            if (last) {
                errno = EEXIST;
                QARNC_ERR(VelmErrAlreadyExists);
            } else {
                errno = ENOTDIR;
                QARNC_ERR(VelmErrNotDirectory);
            }
            return -1;
        }
        if (unlink(dir) != 0) {
            QARNC_ERR(VelmErrMkdirFailed);
            return -1;
        }
    }
    if (mkdir(dir, req.mode) != 0) {
        int e = errno;
        // Another process may have made it meanwhile.
        if (e == EEXIST && stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) {
            return 0;
        }
        errno = e;
        QARNC_ERR(VelmErrMkdirFailed);
        return -1;
    }
    if (req.chownWanted && chown(dir, req.uid, req.gid) != 0) {
        // The directory is there; an owner that cannot be given is not a failure.
    }
    return 0;
}

}  // namespace

int VELMFSMkdirP(const char *path, const char **end, int replaceNonDir, int uid, int gid, int mode)
{
    if (path == nullptr) {
        QARNC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", "((void *)0) != szPath", 0);
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (*path == '\0') {
        QARNC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", "0 != *szPath", 0);
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    char *copy = strdup(path);
    if (copy == nullptr) {
        QARNC_ERR(VelmErrOutOfMemory);
        return -1;
    }

    MkdirRequest req{};
    req.replaceNonDir = replaceNonDir != 0;
    req.mode = mode == -1 ? 0777 : static_cast<mode_t>(mode);
    req.chownWanted = !(uid == -1 && gid == -1);
    req.uid = uid == -1 ? getuid() : static_cast<uid_t>(uid);
    req.gid = gid == -1 ? getgid() : static_cast<gid_t>(gid);
    // An explicit mode is given exactly, so the umask must not cut it.
    bool ownMask = mode != -1;
    mode_t oldMask = ownMask ? umask(0) : 0;

    size_t length = strlen(copy);
    size_t pos = 0;
    while (copy[pos] == '/') {
        ++pos;   // the leading slash belongs to the root
    }
    size_t stop = length;
    int rc = 0;
    while (pos < length) {
        size_t componentEnd = pos;
        while (componentEnd < length && copy[componentEnd] != '/') {
            ++componentEnd;
        }
        size_t next = componentEnd;
        while (next < length && copy[next] == '/') {
            ++next;
        }
        char saved = copy[componentEnd];
        copy[componentEnd] = '\0';
        rc = ensureDirectory(copy, next >= length, req);
        copy[componentEnd] = saved;
        if (rc != 0) {
            stop = componentEnd;
            break;
        }
        pos = next;
    }

    int savedErrno = errno;
    if (ownMask) {
        umask(oldMask);
    }
    free(copy);
    if (end != nullptr) {
        *end = path + stop;
    }
    errno = savedErrno;
    return rc;
}
