#include "qarnc_err.h"
#include "qarnc_proc.h"

#include <csignal>

int QARNCProcSignalByPidFile(const char *path, int signo)
{
    if (path == nullptr || signo < 0) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    // 0 and below would address process groups (or everything), never the
    // one process the file names.
    int pid = QARNCProcPidFileRead(path);
    if (pid <= 0) {
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    if (kill(pid, signo) != 0) {
        QARNC_ERR(VelmErrSystemCall);
        return -1;
    }
    return 0;
}
