/*
 * 1 only when signal 0 reaches the pid file's process; EPERM also gives 0.
 */
#include "qarnc_proc.h"

int QARNCProcIsAliveByPidFile(const char *path)
{
    return QARNCProcSignalByPidFile(path, 0) == 0 ? 1 : 0;
}
