// Saving the process's priorities for the priority guard.
#include "ha_internal.h"

#include <cstdio>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {


// One decimal number of a proc file; true when scanned.
bool scanOne(const char *path, int *value)
{
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        return false;
    }
    bool ok = fscanf(fp, "%d", value) == 1;
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    return ok;
}

}  // namespace

int HAGetPriority(int *nice, int *ioprio, int *oomScoreAdj, int *oomAdj)
{
    if (nice == nullptr || ioprio == nullptr || oomScoreAdj == nullptr || oomAdj == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    *nice = getpriority(PRIO_PROCESS, 0);
    *ioprio = static_cast<int>(syscall(SYS_ioprio_get, ha_internal::kIoprioWhoProcess, getpid()));
    if (scanOne("/proc/self/oom_score_adj", oomScoreAdj)) {
        return 1;
    }
    if (scanOne("/proc/self/oom_adj", oomAdj)) {
        return 1;
    }
    QARNC_ERR(VelmErrReadFailed);
    return 0;
}
