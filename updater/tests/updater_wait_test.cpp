// The run's waits: how long a second of waiting lasts, and the seam that
// shortens it for the tests.
#include "updt.h"

#include <gtest/gtest.h>

namespace {

// The test seam only ever shortens a wait; anything else restores the real
// length.
TEST(WaitSetting, MillisecondsPerSecondOfWait)
{
    struct Case {
        long set;
        long ms;   // for a wait of 5 seconds
    } cases[] = {
        {10, 50}, {1, 5}, {1000, 5000}, {0, 5000}, {5000, 5000}, {-3, 5000},
    };
    EXPECT_EQ(UPDTWaitMs(5), 5000) << "untouched";
    for (const auto &c : cases) {
        UPDTWaitMsSet(c.set);
        EXPECT_EQ(UPDTWaitMs(5), c.ms) << c.set;
    }
    EXPECT_EQ(UPDTWaitMsSet(7), 1000);
    EXPECT_EQ(UPDTWaitMs(0), 0);
    UPDTWaitMsSet(1000);
}

}  // namespace
