#include "proc_internal.h"

int qarnc_proc::gChildDir = -1;

// A child that must work inside a directory gets it by descriptor: the
// caller stays in its own, and a path that another user could redirect
// is never walked again.
int QARNCProcChildDirSet(int fd)
{
    int old = qarnc_proc::gChildDir;
    qarnc_proc::gChildDir = fd;
    return old;
}
