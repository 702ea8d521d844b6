/*
 * The descriptor last stored by QARNCProcHeldFdSet; -1 when none was set.
 */
#include "proc_internal.h"

int QARNCProcHeldFdGet()
{
    return qarnc_proc::gHeldFd;
}
