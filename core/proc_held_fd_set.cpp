#include "proc_internal.h"

int qarnc_proc::gHeldFd = -1;

// A lock held by its descriptor lasts as long as any process keeps the
// descriptor: the programs that do the caller's work may keep it for it.
int QARNCProcHeldFdSet(int fd)
{
    int old = qarnc_proc::gHeldFd;
    qarnc_proc::gHeldFd = fd;
    return old;
}
