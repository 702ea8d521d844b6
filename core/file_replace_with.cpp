#include "qarnc_err.h"
#include "qarnc_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The new content goes into a file of its own beside the name, made
// exclusively (so never through a link someone planted) and renamed over
// the name: whatever stood there loses the name and is never written into.
int QARNCFileReplaceWith(const char *path, const void *data, size_t len)
{
    char temp[PATH_MAX];
    if (path == nullptr || (data == nullptr && len != 0) ||
        snprintf(temp, sizeof(temp), "%s.XXXXXX", path) >= static_cast<int>(sizeof(temp))) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    int fd = mkostemp(temp, O_CLOEXEC);
    if (fd < 0) {
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    const char *bytes = static_cast<const char *>(data);
    bool ok = fchmod(fd, 0644) == 0;
    for (size_t done = 0; ok && done < len;) {
        ssize_t n = write(fd, bytes + done, len - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlink(temp);
        QARNC_ERR(VelmErrWriteFailed);
        return -1;
    }
    // A directory another user made at the name is moved aside for it.
    if (rename(temp, path) != 0 &&
        (errno != EISDIR || QARNCFileClaimForRoot(path, S_IFREG, ClaimRemoveForeign) < 0 || rename(temp, path) != 0)) {
        unlink(temp);
        QARNC_ERR(VelmErrRenameFailed);
        return -1;
    }
    return 0;
}
