#include "qarnc_err.h"
#include "proc_internal.h"

#include <cstdarg>

// What runs is the file the caller opened (and checked), never what stands
// at a name by the time the child execs.
int QARNCExeclFd(int fd, const char *argv0, int flags, ...)
{
    // The owner's credentials are found by a path, and closing every
    // descriptor would close the program's own.
    if (fd < 0 || argv0 == nullptr || (flags & (ExecAsFileOwner | ForkCloseAllFds)) != 0) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    va_list ap;
    va_start(ap, flags);
    int err = 0;
    int result = qarnc_proc::runListed(argv0, ap, flags, {.execFd = fd}, &err);
    va_end(ap);
    if (err != 0) {
        QARNC_ERR(err);
    }
    return result;
}
