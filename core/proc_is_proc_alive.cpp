/*
 * 1 when a process's command line or stat line contains name, else 0.
 */
#include "qarnc_err.h"
#include "qarnc_proc.h"

int QARNCProcIsProcAlive(const char *name)
{
    if (name == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    return QARNCProcPs(name, nullptr, 0) > 0 ? 1 : 0;
}
