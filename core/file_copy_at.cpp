#include "qarnc_err.h"
#include "qarnc_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The source is read only when it is a regular file (a FIFO or device would
// block or act), and never through a link.
int QARNCFileCopyAt(int srcDir, const char *src, int dstDir, const char *dst, mode_t mode)
{
    if (src == nullptr || dst == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        errno = EINVAL;
        return -1;
    }
    int in = openat(srcDir, src, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = in < 0 ? errno : EINVAL;
        if (in >= 0) {
            close(in);
        }
        QARNC_ERR(VelmErrOpenFailed);
        errno = e;
        return -1;
    }
    int rc = QARNCFileCopyFdAt(in, dstDir, dst, mode);
    int e = errno;
    close(in);
    errno = e;
    return rc;
}
