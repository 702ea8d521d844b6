#include "qarnc_err.h"
#include "proc_internal.h"

#include <cstdarg>
#include <cstdlib>

int QARNCExecl(const char *path, int flags, ...)
{
    if (path == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    va_list ap;
    va_start(ap, flags);
    char **argv = qarnc_proc::argvFromList(path, ap);
    va_end(ap);
    if (argv == nullptr) {
        QARNC_ERR(VelmErrOutOfMemory);
        return -1;
    }
    int result = qarnc_proc::runProgram(path, argv, flags);
    free(argv);
    if (result < 0) {
        QARNC_ERR(VelmErrOperationFailed);
        return -1;
    }
    return result;
}
