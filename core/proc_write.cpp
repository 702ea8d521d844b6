/*
 * Writes buf to fd through retryInterrupted with n == -1 as its failure test; a null buffer, zero
 * length or negative fd records VelmErrBadParameter and returns -1.
 */
#include "qarnc_err.h"
#include "qarnc_proc.h"
#include "proc_retry_internal.h"

#include <unistd.h>

ssize_t QARNCProcWrite(int fd, const void *buf, size_t len)
{
    if (buf == nullptr || len == 0 || fd < 0) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    return qarnc_proc::retryInterrupted([&] { return write(fd, buf, len); },
                                        [](ssize_t n) { return n == -1; });
}
