// Private helpers of the lock files: the retry loop shared by the table
// locks and the by-path locks.
#pragma once

#include "qarnc_proc.h"

#include <unistd.h>

namespace qarnc_lock {

enum class Try { Done, Again, Abort };

// The pause between two tries, and what each pause adds to the counter
// that is held against time-out × 100.
constexpr useconds_t kRetryPauseUs = 50000;
constexpr long long kRetryStep = 5;

// Runs tryOnce until it is Done or Abort or the time-out is used up; true
// when it ended Done.  A time-out of 0 gives one try, -1 no limit; any other
// negative time-out fails without trying.  One second gives 21 tries.
template <typename F>
bool retryUntil(int timeoutSec, F &&tryOnce)
{
    if (timeoutSec < -1) {
        return false;
    }
    const long long limit = static_cast<long long>(timeoutSec) * 100;
    long long counter = 0;
    for (;;) {
        Try t = tryOnce();
        if (t == Try::Done) {
            return true;
        }
        if (t == Try::Abort || timeoutSec == 0) {
            return false;
        }
        QARNCProcSleepUs(kRetryPauseUs, nullptr);
        counter += kRetryStep;
        if (timeoutSec != -1 && counter > limit) {
            return false;
        }
    }
}

// flock operations a caller may ask for: shared or exclusive, optionally
// non-blocking.
bool isLockOperation(int operation);

}  // namespace qarnc_lock
