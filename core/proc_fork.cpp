#include "qarnc_err.h"
#include "proc_internal.h"

#include <cstdio>
#include <syslog.h>
#include <unistd.h>

int QARNCProcFork()
{
    fflush(nullptr);  // NOLINT(cert-err33-c) keeps buffers from being written twice
    pid_t pid = fork();
    if (pid < 0) {
        // Reported through syslog and the result; the error record is left alone.
        QARNC_LOG(LOG_ERR, "fork error, errno=%m");
        return -1;
    }
    if (pid == 0) {
        qarnc_proc::stdioToDevNull();
    }
    return pid;
}
