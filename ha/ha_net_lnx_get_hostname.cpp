// The kernel's host name, read under the shared host-name lock.
#include "ha.h"
#include "qarnc_lock.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

int HANetLnxGetHostname(char out[64])
{
    if (out == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    // Shared, so that the name is not read while a holder of the exclusive
    // lock is changing it; at most 5 s.
    if (QARNCFileLock(LockHost | 5, 5) != 0) {
        QARNC_ERR(VelmErrLockBusy);
        return -1;
    }
    int result = -1;
    char buf[64] = {};
    errno = 0;
    if (gethostname(buf, sizeof(buf)) != 0 || errno == ENAMETOOLONG) {
        QARNC_ERR(VelmErrSystemCall);
    } else {
        buf[sizeof(buf) - 1] = '\0';
        char *dot = strchr(buf, '.');
        if (dot != nullptr) {
            *dot = '\0';
        }
        snprintf(out, 64, "%s", buf);
        result = buf[0] == '\0' ? 0 : 1;
    }
    QARNCFileUnlock(LockHost);
    return result;
}
