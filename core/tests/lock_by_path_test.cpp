// Locks of single files by path, on files in a temporary directory.
#include "qarnc.h"
#include "child_process.h"
#include "sandbox.h"
#include "lock_holder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using testutil::LockHolder;
using testutil::otherProcessCanLock;

using sandbox::secondsSince;

class LockByPath : public ::testing::Test {
protected:
    // Declared before path because path is built from it, and members are initialised in
    // declaration order. Each test gets a fresh folder in which the lock file does not exist yet.
    testutil::TempDir dir;
    std::string path = dir / "disk.lock";
};

TEST_F(LockByPath, ExclusiveLockKeepsOthersOutUntilUnlocked)
{
    // Under a known umask of 022, the file that the lock call creates is expected to be 0644. The
    // caller's mask is put back right after the call.
    mode_t old = umask(022);
    int fd = -1;
    // The second argument is 1 for exclusive and 0 for shared, and the third is the time-out in
    // seconds. A result of 1 means the lock was taken, and the descriptor is written to fd.
    ASSERT_EQ(QARNCFileLockTimeByFile(path.c_str(), 1, 0, &fd), 1);
    umask(old);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Close-on-exec keeps programs started later from inheriting the lock.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_FALSE(otherProcessCanLock(path, LOCK_SH));

    EXPECT_EQ(QARNCFileUnlockByFile(fd), 1);
    // Unlocking also closes the descriptor, so F_GETFD fails on it.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);   // closed
    EXPECT_TRUE(otherProcessCanLock(path, LOCK_EX));
}

TEST_F(LockByPath, SharedLocksGoTogether)
{
    LockHolder other(path, LOCK_SH);
    ASSERT_TRUE(other.held());
    int fd = -1;
    EXPECT_EQ(QARNCFileLockTimeByFile(path.c_str(), 0, 0, &fd), 1);
    EXPECT_EQ(QARNCFileUnlockByFile(fd), 1);
    fd = -1;
    // An exclusive request against another process's shared lock fails with 0 and reports that the
    // lock is busy.
    EXPECT_EQ(QARNCFileLockTimeByFile(path.c_str(), 1, 0, &fd), 0);
    EXPECT_EQ(QARNCErrGet(), VelmErrLockBusy);
    EXPECT_GE(fd, 0);   // stays open for the caller to close
    close(fd);
}

// Tries every 50 ms until the time-out: one second is 21 tries and 21
// pauses; 0 is one try without a pause.
TEST_F(LockByPath, TimeOutArithmetic)
{
    LockHolder other(path, LOCK_EX);
    ASSERT_TRUE(other.held());
    struct Case {
        int timeout;
        double atLeast, below;
    } cases[] = {
        {0, 0.0, 0.04},
        {1, 1.04, 1.5},
        {-5, 0.0, 0.04},   // a negative time-out other than -1 does not try
    };
    for (const Case &c : cases) {
        int fd = -1;
        // Clears the error so the check below reads only this call's code.
        QARNCErrSet(0, nullptr, 0);
        auto start = Clock::now();
        EXPECT_EQ(QARNCFileLockTimeByFile(path.c_str(), 1, c.timeout, &fd), 0) << c.timeout;
        double took = secondsSince(start);
        EXPECT_EQ(QARNCErrGet(), VelmErrLockBusy) << c.timeout;
        EXPECT_GE(took, c.atLeast) << c.timeout;
        EXPECT_LT(took, c.below) << c.timeout;
        if (fd >= 0) {
            close(fd);
        }
    }
}

TEST_F(LockByPath, WaitsWithoutLimitUntilTheOtherLetsGo)
{
    // Held through a pointer so the releaser thread can let go while the main thread is blocked in
    // the lock call.
    auto other = std::make_unique<LockHolder>(path, LOCK_EX);
    ASSERT_TRUE(other->held());
    std::thread releaser([&] {
        usleep(300000);
        other->release();
    });
    int fd = -1;
    auto start = Clock::now();
    // A time-out of -1 waits with no limit, so the call returns only after the release at 0.3 s.
    EXPECT_EQ(QARNCFileLockTimeByFile(path.c_str(), 1, -1, &fd), 1);
    EXPECT_GE(secondsSince(start), 0.25);
    releaser.join();
    EXPECT_EQ(QARNCFileUnlockByFile(fd), 1);
}

TEST_F(LockByPath, BadArgumentsAndFailures)
{
    // Starts at 42 so the -1 written on an open failure can be seen.
    int fd = 42;
    EXPECT_EQ(QARNCFileLockTimeByFile(nullptr, 1, 0, &fd), 0);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    EXPECT_EQ(QARNCFileLockTimeByFile(path.c_str(), 1, 0, nullptr), 0);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);

    std::string missing = dir / "no/such/dir/lock";
    EXPECT_EQ(QARNCFileLockTimeByFile(missing.c_str(), 1, 0, &fd), 0);
    EXPECT_EQ(QARNCErrGet(), VelmErrOpenFailed);
    EXPECT_EQ(fd, -1);

    EXPECT_EQ(QARNCFileUnlockByFile(-1), 0);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    // Opened and closed to get a descriptor number that is no longer open, which unlock then
    // rejects.
    int closed = open(path.c_str(), O_RDONLY | O_CREAT, 0644);
    ASSERT_GE(closed, 0);
    close(closed);
    EXPECT_EQ(QARNCFileUnlockByFile(closed), 0);
    EXPECT_EQ(QARNCErrGet(), VelmErrUnlockFailed);
}

}  // namespace
