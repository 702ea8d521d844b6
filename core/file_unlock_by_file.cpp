/*
 * Unlocks and closes a descriptor, returning 1 on success and 0 on any failure.
 */
#include "qarnc_err.h"
#include "qarnc_lock.h"

#include <sys/file.h>
#include <unistd.h>

int QARNCFileUnlockByFile(int fd)
{
    if (fd < 0) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    // A failed unlock returns before close, leaving the descriptor open.
    if (flock(fd, LOCK_UN) != 0) {
        QARNC_ERR(VelmErrUnlockFailed);
        return 0;
    }
    if (close(fd) != 0) {
        QARNC_ERR(VelmErrCloseFailed);
        return 0;
    }
    return 1;
}
