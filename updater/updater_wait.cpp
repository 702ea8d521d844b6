// The run's waits (polls, settles), measured in seconds that a test may
// shorten.
#include "updt.h"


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
