/*
 * Returns the directory descriptor stored for children, -1 while none is set.
 */
#include "proc_internal.h"

int QARNCProcChildDirGet()
{
    return qarnc_proc::gChildDir;
}
