// Setting the process's priorities for the priority guard.
#include "ha_internal.h"
#include "qarnc_proc.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kIoprioClassShift = 13;
constexpr int kIoprioBestEffort = 2 << kIoprioClassShift;

// Writes "%d\n" to a proc file; true when the kernel took it.
bool writeOne(const char *path, int value)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[16];
    int len = snprintf(text, sizeof(text), "%d\n", value);
    bool ok = QARNCProcWrite(fd, text, static_cast<size_t>(len)) > 0;
    close(fd);
    return ok;
}

}  // namespace

void HASetPriority(int nice, int ioprio, int oomScoreAdj, int oomAdj)
{
    (void)setpriority(PRIO_PROCESS, 0, nice);
    // A saved priority without a class (the kernel's "none") is set back as
    // best effort, the class it stood for.
    int v = ioprio;
    if ((v >> kIoprioClassShift) == 0) {
        v |= kIoprioBestEffort;
    }
    (void)syscall(SYS_ioprio_set, ha_internal::kIoprioWhoProcess, getpid(), v);
    if (oomScoreAdj == HA_PRIORITY_UNSET) {
        QARNC_ERR(VelmErrBadParameter);
    } else if (writeOne("/proc/self/oom_score_adj", oomScoreAdj)) {
        return;
    }
    if (oomAdj == HA_PRIORITY_UNSET) {
        QARNC_ERR(VelmErrBadParameter);
    } else if (writeOne("/proc/self/oom_adj", oomAdj)) {
        return;
    }
    QARNC_ERR(VelmErrWriteFailed);
}
