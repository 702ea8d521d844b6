/*
 * Runs path with the NULL-ended argument list that follows flags, and records any error the run
 * reports under this function's name.
 */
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
    int result = qarnc_proc::runListed(path, ap, flags, {}, &err);
    va_end(ap);
    if (err != 0) {
        QARNC_ERR(err);
    }
    return result;
}
