// The run's waits (polls, settles), measured in seconds that a test may
// shorten.
#include "updt.h"

#include <cerrno>
#include <ctime>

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
    long ms = UPDTWaitMs(seconds);
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
