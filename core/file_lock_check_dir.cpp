#include "qarnc_err.h"
#include "qarnc_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

// The lock directory itself is never created: when it is missing, the
// first creation fails.
int QARNCFileLockCheckDir()
{
    for (const FileLockSlot *slot = QARNCFileLockTableGet()->slot; slot->bit != 0; ++slot) {
        struct stat st;
        if (stat(slot->path, &st) == 0 && S_ISREG(st.st_mode)) {
            continue;
        }
        // Non-blocking, so that a FIFO in the lock's place fails instead of
        // waiting for a reader.
        int fd = open(slot->path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) {
            QARNC_ERR(VelmErrOpenFailed);
            return -1;
        }
        if (fchmod(fd, 0444) != 0) {
            QARNC_LOG(LOG_ERR, "fchmod failed, %m");
        }
        close(fd);
    }
    return 0;
}
