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
        // Reported through syslog and the result; the error record is left alone.
        syslog(LOG_ERR, "%s:%d fork error, errno=%m", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (pid == 0) {
        qarnc_proc::stdioToDevNull();
    }
    return pid;
}
