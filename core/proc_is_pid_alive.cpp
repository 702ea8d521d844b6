#include "qarnc_proc.h"

#include <cerrno>
#include <csignal>

// kill() treats 0 and negative numbers as process groups (-1: every
// process), so they never name one live process.
int QARNCProcIsPidAlive(pid_t pid)
{
    if (pid <= 0) {
        return 0;
    }
    if (kill(pid, 0) == 0 || errno == EPERM) {
        return 1;
    }
    return 0;
}
