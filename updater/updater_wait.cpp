// The run's waits (polls, settles), measured in seconds that a test may
// shorten.
#include "qarnc_fd.h"
#include "qarnc_proc.h"
#include "updt_stop.h"
#include "updt_wait.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>


namespace {

// The milliseconds that one second of the run's waiting lasts.
long gWaitMsPerSecond = 1000;

}  // namespace

long UPDTWaitMsSet(long msPerSecond)
{
    long old = gWaitMsPerSecond;
    // Only a shorter wait is taken: a test cannot stretch the run.
    gWaitMsPerSecond = msPerSecond >= 1 && msPerSecond <= 1000 ? msPerSecond : 1000;
    return old;
}

long UPDTWaitMs(int seconds)
{
    return seconds > 0 ? gWaitMsPerSecond * seconds : 0;
}

void UPDTWaitSeconds(int seconds)
{
    // A stop that came before the wait, or during it, ends it: the run then
    // fails at the boundary that follows instead of waiting it out.
    if (UPDTStopNoticed()) {
        return;
    }
    QARNCProcSleepUs(static_cast<long long>(UPDTWaitMs(seconds)) * 1000, UPDTStopNoticed);
}

void UPDTWaitSecondsForChild(int seconds, int pid)
{
    if (UPDTStopNoticed()) {
        return;
    }
    // A pidfd becomes readable when the process ends.
    QARNCFd fd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!fd) {
        UPDTWaitSeconds(seconds);
        return;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long deadline = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + UPDTWaitMs(seconds);
    // The wait leaves errno as it found it: poll's EINTR is no failure.
    int saved = errno;
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = deadline - (now.tv_sec * 1000LL + now.tv_nsec / 1000000);
        if (left <= 0) {
            break;
        }
        struct pollfd p = {fd.get(), POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r > 0) {
            break;   // the child has ended
        }
        if (r < 0 && errno != EINTR) {
            // No poll: the rest of the wait is slept to its deadline.
            QARNCProcSleepUs(left * 1000, UPDTStopNoticed);
            break;
        }
        if (r < 0 && UPDTStopNoticed()) {
            break;
        }
    }
    errno = saved;
}
