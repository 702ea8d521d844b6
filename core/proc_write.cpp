#include "qarnc.h"

#include <cerrno>
#include <unistd.h>

ssize_t QARNCProcWrite(int fd, const void *buf, size_t len)
{
    if (buf == nullptr || len == 0 || fd < 0) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    const int saved = errno;
    ssize_t got = -1;
    for (int tries = 0; tries < 3; ++tries) {
        errno = 0;
        got = write(fd, buf, len);
        if (got != -1 || errno != EINTR) {
            break;
        }
    }
    errno = saved;
    return got;
}
