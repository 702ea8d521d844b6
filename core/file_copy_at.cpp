#include "qarnc_err.h"
#include "qarnc_fd.h"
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
    QARNCFd in(openat(srcDir, src, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (!in || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = !in ? errno : EINVAL;
        QARNC_ERR(VelmErrOpenFailed);
        errno = e;
        return -1;
    }
    return QARNCFileCopyFdAt(in.get(), dstDir, dst, mode);
}
