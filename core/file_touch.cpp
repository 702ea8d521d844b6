#include "qarnc_err.h"
#include "qarnc_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

// Markers and flag files are touched in world-writable places such as /tmp,
// so the final component is never followed: a planted link (dangling or
// not) must not make us create or open a file somewhere else.  Non-blocking,
// so that a FIFO or a terminal at the path cannot stall the caller; whatever
// is opened must turn out to be a regular file.
int QARNCFileTouch(const char *path)
{
    if (path == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad parameters");
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (QARNCFileIsRegular(path)) {
        return 0;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        QARNC_LOG(LOG_ERR, "file exist: %s, errno=%m", path);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EEXIST;
        QARNC_LOG(LOG_ERR, "file exist: %s, errno=%m", path);
        close(fd);
        return -1;
    }
    close(fd);
    return 0;
}
