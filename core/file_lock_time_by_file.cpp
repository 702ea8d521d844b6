/*
 * Locks the file at path, created with mode 0644 when missing: 1 with the locked descriptor in
 * *fd, or 0 with the error recorded.
 */
#include "qarnc_err.h"
#include "qarnc_lock.h"
#include "file_lock_internal.h"

#include <fcntl.h>
#include <sys/file.h>

using qarnc_lock::Try;

int QARNCFileLockTimeByFile(const char *path, int exclusive, int timeoutSec, int *fd)
{
    if (path == nullptr || fd == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    *fd = open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (*fd < 0) {
        QARNC_ERR(VelmErrOpenFailed);
        return 0;
    }
    // LOCK_NB returns each try at once, so retryUntil's pauses and time-out bound the wait.
    const int operation = (exclusive != 0 ? LOCK_EX : LOCK_SH) | LOCK_NB;
    const int lockFd = *fd;
    if (qarnc_lock::retryUntil(timeoutSec, [&] { return flock(lockFd, operation) == 0 ? Try::Done : Try::Again; })) {
        return 1;
    }
    QARNC_ERR(VelmErrLockBusy);
    return 0;
}
