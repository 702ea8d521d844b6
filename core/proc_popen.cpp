/*
 * Builds argv from path and the NULL-ended variadic arguments and opens the pipe with
 * QARNCPopenArgv.
 */
#include "qarnc_err.h"
#include "proc_internal.h"

#include <cstdarg>
#include <cstdlib>

FILE *QARNCPopen(const char *path, const char *mode, ...)
{
    if (path == nullptr || mode == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return nullptr;
    }
    va_list ap;
    va_start(ap, mode);
    char **argv = qarnc_proc::argvFromList(path, ap);
    va_end(ap);
    if (argv == nullptr) {
        QARNC_ERR(VelmErrOutOfMemory);
        return nullptr;
    }
    FILE *stream = QARNCPopenArgv(path, mode, argv);
    // Only the vector is freed; its strings stay the caller's.
    free(argv);
    return stream;
}
