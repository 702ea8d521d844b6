#include "qarnc_err.h"
#include "proc_internal.h"

#include <cstdarg>

int QARNCExecl(const char *path, int flags, ...)
{
    if (path == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    va_list ap;
    va_start(ap, flags);
    int err = 0;
    int result = qarnc_proc::runListed(path, flags, ap, -1, &err);
    va_end(ap);
    if (result < 0) {
        QARNC_ERR(err);
        return -1;
    }
    return result;
}
