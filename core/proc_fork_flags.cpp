#include "qarnc_err.h"
#include "proc_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

void keepOnlyPath()
{
    const char *path = getenv("PATH");
    char *copy = path != nullptr ? strdup(path) : nullptr;
    clearenv();
    if (copy != nullptr) {
        setenv("PATH", copy, 1);
        free(copy);
    }
}

}  // namespace

int QARNCProcForkFlags(int flags)
{
    const bool detach = (flags & ForkDetach) != 0;
    // Buffered output would otherwise be written twice, by parent and child.
    fflush(nullptr);  // NOLINT(cert-err33-c) keeps buffers from being written twice
    // With ForkDetach the middle child is waited for here.
    std::optional<qarnc_proc::ChildWaitScope> scope;
    if (detach) {
        scope.emplace();
    }
    pid_t pid = fork();
    if (pid < 0) {
        QARNC_ERR(VelmErrForkFailed);
        return -1;
    }
    if (pid > 0) {
        if (!detach) {
            return pid;
        }
        int status = 0;
        if (qarnc_proc::waitChild(pid, &status) < 0) {
            return errno == ECHILD ? 1 : -1;
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -1;
    }

    if (flags & ForkResetPriority) {
        setpriority(PRIO_PROCESS, 0, 0);
    }
    if (flags & ForkKeepPathOnly) {
        keepOnlyPath();
    }
    if (flags & (ForkCloseLockFiles | ForkCloseAllFds)) {
        QARNCFileLockTableCloseAll();
    }
    if (flags & ForkStdioNull) {
        qarnc_proc::stdioToDevNull();
    }
    const int held = (flags & ForkKeepHeldFd) != 0 ? QARNCProcHeldFdGet() : -1;
    if (flags & ForkCloseAllFds) {
        qarnc_proc::closeDescriptorsFrom(3, held);
    }
    if (held >= 0) {
        (void)fcntl(held, F_SETFD, 0);
    }
    if (detach) {
        pid_t grandchild = fork();
        if (grandchild < 0) {
            QARNC_LOG(LOG_ERR, "Failed to fork(). errno=[%d/%m]", errno);
            _exit(qarnc_proc::kExecFailedStatus);
        }
        if (grandchild > 0) {
            _exit(0);
        }
        usleep(1);
    }
    if (flags & ForkSetsid) {
        setsid();
    }
    const int dir = (flags & ForkChdirChildDir) != 0 ? QARNCProcChildDirGet() : -1;
    if (dir >= 0) {
        // Not in its directory, the program would act on another one.
        if (fchdir(dir) != 0) {
            _exit(qarnc_proc::kExecFailedStatus);
        }
    } else if (flags & ForkChdirRoot) {
        if (chdir("/") != 0) {
            // Stays where it was; the program's own paths decide.
        }
    }
    return 0;
}
