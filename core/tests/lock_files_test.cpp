// The lock files live at a fixed path of the appliance, so every test takes
// them inside the sandbox appliance; "another process" is a process of the
// same run.
#include "qarnc.h"
#include "child_process.h"
#include "lock_holder.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using testutil::LockHolder;
using testutil::otherProcessCanLock;

// Inside a run, a failed check ends the function with the line as status.
#define CHECK(cond)                                                              \
    do {                                                                         \
        if (!(cond)) {                                                           \
            fprintf(stderr, "line %d: %s (err 0x%04X)\n", __LINE__, #cond, QARNCErrGet()); \
            return 1;                                                            \
        }                                                                        \
    } while (0)

// Paths as seen inside the appliance run. Outside it they go through appliance.host().
const char kPw[] = "/run/velmsdk/lock/lock_pw";
const char kGr[] = "/run/velmsdk/lock/lock_gr";
const char kHost[] = "/run/velmsdk/lock/lock_host";

using sandbox::secondsSince;

// Walks the calling thread's lock table until the slot for bit is found. An unknown bit returns
// the closing slot, whose bit is 0.
const FileLockSlot &slotOf(uint32_t bit)
{
    const FileLockSlot *slot = QARNCFileLockTableGet()->slot;
    while (slot->bit != bit && slot->bit != 0) {
        ++slot;
    }
    return *slot;
}

class LockFiles : public ::testing::Test {
protected:
    // The lock folder exists before each test, and individual tests remove it or put things in it
    // as needed.
    void SetUp() override { appliance.makeDir("/run/velmsdk/lock"); }

    void expectRun(const std::function<int()> &fn)
    {
        // A failing CHECK returns its line number as the status. The run's stderr and stdout are
        // shown with it.
        sandbox::RunResult r = appliance.runFunction(fn);
        EXPECT_EQ(r.status, 0) << r.err << r.out;
    }
    sandbox::Appliance appliance;
};

TEST_F(LockFiles, CheckDirCreatesTheMissingFilesReadOnly)
{
    // Made in advance with its own content and mode 0600, to show that CheckDir does not touch it.
    appliance.writeFile("/run/velmsdk/lock/lock_pw", "keep", 0600);
    expectRun([] {
        CHECK(QARNCFileLockCheckDir() == 0);
        return 0;
    });
    struct stat st;
    int count = 0;
    // Each table slot up to the closing one with bit 0 has to exist as a regular file.
    for (const FileLockSlot *slot = QARNCFileLockTableGet()->slot; slot->bit != 0; ++slot, ++count) {
        ASSERT_EQ(stat(appliance.host(slot->path).c_str(), &st), 0) << slot->path;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << slot->path;
        // lock_pw is skipped here because it was made as 0600 before the run.
        if (std::string(slot->path) != kPw) {
            EXPECT_EQ(st.st_mode & 07777, 0444u) << slot->path;
        }
    }
    EXPECT_EQ(count, 28);
    // A lock file that is there already is left as it is.
    EXPECT_EQ(appliance.readFile(kPw), "keep");
    ASSERT_EQ(stat(appliance.host(kPw).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(LockFiles, CheckDirFailsOnWhatCannotBeALockFile)
{
    // A folder where a lock file should be cannot be opened as one. CheckDir handles the slots in
    // table order and stops at this slot.
    appliance.makeDir("/run/velmsdk/lock/lock_gr");
    expectRun([] {
        CHECK(QARNCFileLockCheckDir() == -1);
        CHECK(QARNCErrGet() == VelmErrOpenFailed);
        // Slots before it were made, later ones were not looked at.
        CHECK(access("/run/velmsdk/lock/lock_pw", F_OK) == 0);
        CHECK(access("/run/velmsdk/lock/lock_rc", F_OK) != 0);
        return 0;
    });
    // A FIFO in a lock's place fails instead of waiting for a reader.
    appliance.remove("/run/velmsdk/lock/lock_gr");
    // A FIFO would normally block an open until its other end is opened. The time check in the
    // next run shows that CheckDir fails instead.
    ASSERT_EQ(mkfifo(appliance.host(kGr).c_str(), 0644), 0);
    expectRun([] {
        auto start = Clock::now();
        CHECK(QARNCFileLockCheckDir() == -1);
        CHECK(QARNCErrGet() == VelmErrOpenFailed);
        CHECK(secondsSince(start) < 1);
        return 0;
    });
}

TEST_F(LockFiles, MissingDirectoryFailsWithoutTrying)
{
    appliance.remove("/run/velmsdk");
    expectRun([] {
        auto start = Clock::now();
        // The lock fails at once with an open error rather than retrying for the 5-second
        // time-out.
        CHECK(QARNCFileLock(LockPw | LOCK_EX | LOCK_NB, 5) == -1);
        CHECK(QARNCErrGet() == VelmErrOpenFailed);
        CHECK(secondsSince(start) < 0.5);
        CHECK(access("/run/velmsdk", F_OK) != 0);   // never created
        return 0;
    });
}

TEST_F(LockFiles, NestedSharedLocksCountReferences)
{
    expectRun([] {
        CHECK(QARNCFileLock(0x105, 5) == 0);
        // The same request twice nests in the table: one shared flock is held with a count of 2.
        CHECK(QARNCFileLock(0x105, 5) == 0);
        CHECK(slotOf(LockHost).refCount == 2);
        CHECK(slotOf(LockHost).operation == (LOCK_SH | LOCK_NB));
        CHECK(otherProcessCanLock(kHost, LOCK_SH));
        CHECK(!otherProcessCanLock(kHost, LOCK_EX));
        // Each unlock drops one reference. The flock is released and the stream cleared only when
        // the count reaches 0.
        CHECK(QARNCFileUnlock(LockHost) == 0);
        CHECK(slotOf(LockHost).refCount == 1);
        CHECK(!otherProcessCanLock(kHost, LOCK_EX));
        CHECK(QARNCFileUnlock(LockHost) == 0);
        CHECK(slotOf(LockHost).stream == nullptr);
        CHECK(slotOf(LockHost).refCount == 0);
        CHECK(otherProcessCanLock(kHost, LOCK_EX));
        return 0;
    });
}

// A shared lock never stands in for an exclusive one: every such request is
// refused at once, and the table is as before the call.
TEST_F(LockFiles, ExclusiveOverOwnSharedLockIsRefused)
{
    expectRun([] {
        struct Case {
            int held, wanted;
        } cases[] = {
            {LOCK_SH | LOCK_NB, LOCK_EX | LOCK_NB},
            {LOCK_SH | LOCK_NB, LOCK_EX},
            {LOCK_SH, LOCK_EX},
            {LOCK_SH, LOCK_EX | LOCK_NB},
        };
        for (const Case &c : cases) {
            CHECK(QARNCFileLock(LockHost | c.held, 5) == 0);
            // Clears the error so the busy code checked below comes from the refused request.
            QARNCErrSet(0, nullptr, 0);
            auto start = Clock::now();
            // LockPw comes before LockHost in the table: it is taken and
            // given back again.
            CHECK(QARNCFileLock(LockPw | LockHost | c.wanted, 5) == -1);
            CHECK(QARNCErrGet() == VelmErrLockBusy);
            // The time-out is 5 s, so the short time shows the refusal does not wait.
            CHECK(secondsSince(start) < 0.2);   // no retries
            CHECK(slotOf(LockHost).refCount == 1);
            // The refused request left the held lock's count and mode as they were.
            CHECK(slotOf(LockHost).operation == c.held);
            CHECK(slotOf(LockPw).stream == nullptr);
            CHECK(otherProcessCanLock(kPw, LOCK_EX));
            CHECK(QARNCFileUnlock(LockHost) == 0);
        }
        // Shared over shared and shared over exclusive nest.
        CHECK(QARNCFileLock(LockHost | LOCK_EX | LOCK_NB, 0) == 0);
        CHECK(QARNCFileLock(LockHost | LOCK_SH | LOCK_NB, 0) == 0);
        // A blocking exclusive request with time-out 0 also nests over the held exclusive lock,
        // making three references.
        CHECK(QARNCFileLock(LockHost | LOCK_EX, 0) == 0);
        CHECK(slotOf(LockHost).refCount == 3);
        CHECK(!otherProcessCanLock(kHost, LOCK_SH));
        // Three references need three unlocks before another process can lock.
        CHECK(QARNCFileUnlock(LockHost) == 0 && QARNCFileUnlock(LockHost) == 0 && QARNCFileUnlock(LockHost) == 0);
        CHECK(otherProcessCanLock(kHost, LOCK_EX));
        return 0;
    });
}

// Tries every 50 ms: a time-out of one second is 21 tries and 21 pauses.
TEST_F(LockFiles, ContendedLockTimesOut)
{
    expectRun([] {
        CHECK(QARNCFileLockCheckDir() == 0);
        LockHolder other(kPw, LOCK_EX);
        CHECK(other.held());
        auto start = Clock::now();
        CHECK(QARNCFileLock(LockPw | LOCK_EX | LOCK_NB, 1) == -1);
        double took = secondsSince(start);
        CHECK(QARNCErrGet() == VelmErrLockBusy);
        // Printed so a failed time bound shows the measured value in the run's output.
        fprintf(stderr, "took %.3f s\n", took);
        CHECK(took >= 1.04 && took < 1.5);

        start = Clock::now();
        CHECK(QARNCFileLock(LockPw | LOCK_SH | LOCK_NB, 0) == -1);
        CHECK(QARNCErrGet() == VelmErrLockBusy);
        CHECK(secondsSince(start) < 0.04);
        start = Clock::now();
        // -2 is a negative time-out other than -1, so it behaves like 0: one try and no pause.
        CHECK(QARNCFileLock(LockPw | LOCK_SH | LOCK_NB, -2) == -1);
        CHECK(QARNCErrGet() == VelmErrLockBusy);
        CHECK(secondsSince(start) < 0.04);
        // A failed attempt leaves no open stream in the slot.
        CHECK(slotOf(LockPw).stream == nullptr);
        return 0;
    });
}

// All named locks or none: a busy one gives back those already taken.
TEST_F(LockFiles, AllOrNone)
{
    expectRun([] {
        CHECK(QARNCFileLockCheckDir() == 0);
        LockHolder other(kGr, LOCK_EX);
        CHECK(other.held());
        // lock_pw comes before lock_gr in the table and is taken first, so it has to be given back
        // when lock_gr turns out to be busy.
        CHECK(QARNCFileLock(LockPw | LockGr | LockHost | LOCK_EX | LOCK_NB, 0) == -1);
        CHECK(slotOf(LockPw).stream == nullptr && slotOf(LockGr).stream == nullptr &&
              slotOf(LockHost).stream == nullptr);
        CHECK(otherProcessCanLock(kPw, LOCK_EX));
        other.release();
        CHECK(QARNCFileLock(LockPw | LockGr | LockHost | LOCK_EX | LOCK_NB, 0) == 0);
        CHECK(!otherProcessCanLock(kPw, LOCK_SH) && !otherProcessCanLock(kGr, LOCK_SH) &&
              !otherProcessCanLock(kHost, LOCK_SH));
        CHECK(QARNCFileUnlock(LockGr) == 0);
        // Unlocking one bit releases only that lock, and the others stay held.
        CHECK(otherProcessCanLock(kGr, LOCK_EX) && !otherProcessCanLock(kPw, LOCK_SH));
        CHECK(QARNCFileUnlock(LockPw | LockHost) == 0);
        return 0;
    });
}

TEST_F(LockFiles, BlockingRequestWaitsForTheOther)
{
    expectRun([] {
        CHECK(QARNCFileLockCheckDir() == 0);
        auto other = std::make_unique<LockHolder>(kPw, LOCK_SH);
        CHECK(other->held());
        std::thread releaser([&] {
            usleep(300000);
            other->release();
        });
        auto start = Clock::now();
        // Without LOCK_NB the request blocks in the lock call. The other process lets go at 0.3 s,
        // well inside the 5-second time-out.
        int rc = QARNCFileLock(LockPw | LOCK_EX, 5);
        double took = secondsSince(start);
        releaser.join();
        CHECK(rc == 0);
        CHECK(took >= 0.25);
        CHECK(QARNCFileUnlock(LockPw) == 0);
        return 0;
    });
}

// A lock file that cannot be opened keeps the call trying until the
// time-out.  Root opens anything, so the run drops to an unprivileged uid.
TEST_F(LockFiles, UnreadableLockFileIsRetriedUntilTheTimeOut)
{
    expectRun([] {
        CHECK(QARNCFileLockCheckDir() == 0);
        CHECK(chmod(kPw, 0) == 0);
        // The group is changed first, because once the uid is unprivileged the process can no
        // longer change its gid.
        CHECK(setresgid(65534, 65534, 65534) == 0 && setresuid(65534, 65534, 65534) == 0);
        auto start = Clock::now();
        // The file's mode is 0, so the open fails, and the call treats that like a busy lock: it
        // retries for the full second and then reports busy.
        CHECK(QARNCFileLock(LockPw | LOCK_SH | LOCK_NB, 1) == -1);
        CHECK(QARNCErrGet() == VelmErrLockBusy);
        CHECK(secondsSince(start) >= 1.04);
        // lock_gr was made 0444 by CheckDir, so the unprivileged run can open it for a shared
        // lock.
        CHECK(QARNCFileLock(LockGr | LOCK_SH | LOCK_NB, 1) == 0);
        CHECK(QARNCFileUnlock(LockGr) == 0);
        return 0;
    });
}

// A forked child forgets its parent's locks: it holds none, closing its
// copies releases nothing, and it is excluded like any other process.
TEST_F(LockFiles, ForkedChildForgetsWithoutReleasing)
{
    expectRun([] {
        CHECK(QARNCFileLock(LockPw | LockHost | LOCK_EX | LOCK_NB, 0) == 0);
        // lock_host is now held twice, so the children see the parent holding it with a count of
        // 2.
        CHECK(QARNCFileLock(LockHost | LOCK_EX | LOCK_NB, 0) == 0);
        for (int flags : {-1, 0, int(ForkCloseLockFiles), int(ForkCloseAllFds), ExecDefaultFlags}) {
            int child = testutil::inChild([] {
                for (const FileLockSlot *s = QARNCFileLockTableGet()->slot; s->bit != 0; ++s) {
                    if (s->stream != nullptr || s->refCount != 0 || s->operation != 0) {
                        return 1;
                    }
                }
                // Closing and unlocking in the child report success, and the parent's checks below
                // show they released nothing.
                if (QARNCFileLockTableCloseAll() != 0 || QARNCFileUnlock(0xFFFFFFF0u) != 0) {
                    return 2;
                }
                // The child has to be refused as a separate holder, which proves that the parent's
                // lock on lock_pw is still in force.
                if (QARNCFileLock(LockPw | LOCK_EX | LOCK_NB, 0) != -1 || QARNCErrGet() != VelmErrLockBusy) {
                    return 3;
                }
                return 0;
            });
            if (flags >= 0) {
                // The same through the library's own fork step.
                int pid = QARNCProcForkFlags(flags & ~ForkDetach);
                if (pid == 0) {
                    const FileLockSlot &pw = slotOf(LockPw);
                    _exit(pw.stream == nullptr && pw.refCount == 0 ? 0 : 4);
                }
                int status = 0;
                CHECK(pid > 0 && waitpid(pid, &status, 0) == pid);
                CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
            CHECK(child == 0);
            // After each child, the parent's own table and locks are as before.
            CHECK(slotOf(LockPw).stream != nullptr && slotOf(LockPw).refCount == 1);
            CHECK(slotOf(LockHost).refCount == 2);
            CHECK(!otherProcessCanLock(kPw, LOCK_SH));
        }
        // The programs the library starts inherit no lock file either.
        FILE *fp = QARNCPopen("/bin/sh", "r", "-c", "ls -l /proc/$$/fd", static_cast<char *>(nullptr));
        CHECK(fp != nullptr);
        char line[512];
        while (fgets(line, sizeof line, fp) != nullptr) {
            CHECK(strstr(line, "lock_") == nullptr);
        }
        CHECK(QARNCPclose(fp) == 0);
        for (int flags : {int(ForkCloseLockFiles), ExecDefaultFlags}) {
            CHECK(QARNCExecl("/bin/sh", flags, "-c", "ls -l /proc/$$/fd > /tmp/child-fds", static_cast<char *>(nullptr)) == 0);
            CHECK(testutil::slurp("/tmp/child-fds").find("lock_") == std::string::npos);
            // The listing has to include the standard descriptors, so the missing "lock_" is not
            // just an empty file.
            CHECK(testutil::slurp("/tmp/child-fds").find("/dev/") != std::string::npos);
        }
        // Unlocking both bits drops one reference from each: lock_pw is released, while lock_host
        // goes from 2 to 1.
        CHECK(QARNCFileUnlock(LockPw | LockHost) == 0);
        CHECK(slotOf(LockHost).refCount == 1);
        CHECK(otherProcessCanLock(kPw, LOCK_EX));
        CHECK(QARNCFileUnlock(LockHost) == 0);
        CHECK(otherProcessCanLock(kHost, LOCK_EX));
        return 0;
    });
}

// Each thread has its own table, so two threads exclude each other like two
// processes.
TEST_F(LockFiles, ThreadsLockIndependently)
{
    expectRun([] {
        CHECK(QARNCFileLock(LockPw | LOCK_EX | LOCK_NB, 0) == 0);
        int other = 0;
        std::thread([&] {
            // The second thread has its own empty table, so it competes with the first thread like
            // another process and is refused. Codes 1 and 2 say which check failed.
            if (QARNCFileLock(LockPw | LOCK_SH | LOCK_NB, 0) != -1 || QARNCErrGet() != VelmErrLockBusy) {
                other = 1;
            } else if (slotOf(LockPw).stream != nullptr) {
                other = 2;
            }
        }).join();
        CHECK(other == 0);
        CHECK(QARNCFileUnlock(LockPw) == 0);
        std::thread([&] {
            // Once the first thread has unlocked, the second thread can take the lock and give it
            // back.
            if (QARNCFileLock(LockPw | LOCK_SH | LOCK_NB, 0) != 0 || QARNCFileUnlock(LockPw) != 0) {
                other = 3;
            }
        }).join();
        CHECK(other == 0);
        return 0;
    });
}

}  // namespace
