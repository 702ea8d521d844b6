#include "qarnc.h"
#include "proc_internal.h"

#include <cstdio>
#include <syslog.h>
#include <unistd.h>

int QARNCProcFork()
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        syslog(LOG_ERR, "%s:%d fork error, errno=%m", __FILE_NAME__, __LINE__);
        QARNC_ERR(VelmErrForkFailed);
        return -1;
    }
    if (pid == 0) {
        qarnc_proc::stdioToDevNull();
    }
    return pid;
}
