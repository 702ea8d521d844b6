#include "qarnc_proc.h"

#include <cerrno>
#include <ctime>

namespace {

constexpr long kNsPerSecond = 1000000000L;

}  // namespace

// A relative sleep restarted with the time left after each signal drifts
// with every interruption, and a stream of signals can hold it far past its
// end; a sleep to a deadline on the monotonic clock ends when it should,
// however often it is interrupted and however the wall clock is set.
int QARNCProcSleepUs(long long us, bool (*stop)())
{
    if (us <= 0) {
        return 0;
    }
    struct timespec deadline;
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) {
        return 0;
    }
    long long seconds = us / 1000000 + deadline.tv_sec;
    long nanoseconds = static_cast<long>(us % 1000000) * 1000 + deadline.tv_nsec;
    if (nanoseconds >= kNsPerSecond) {
        nanoseconds -= kNsPerSecond;
        ++seconds;
    }
    deadline.tv_sec = static_cast<time_t>(seconds);
    deadline.tv_nsec = nanoseconds;
    int saved = errno;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
        if (stop != nullptr && stop()) {
            errno = saved;
            return 1;
        }
    }
    errno = saved;
    return 0;
}
