#include "qarnc_err.h"
#include "proc_internal.h"

#include <cstdarg>
#include <cstdlib>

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
    char **argv = qarnc_proc::argvFromList(argv0, ap);
    va_end(ap);
    if (argv == nullptr) {
        QARNC_ERR(VelmErrOutOfMemory);
        return -1;
    }
    int result = qarnc_proc::runProgram(argv0, argv, flags, fd);
    free(argv);
    if (result < 0) {
        QARNC_ERR(VelmErrOperationFailed);
        return -1;
    }
    return result;
}
