/*
 * Tests the process helpers: whether a pid is alive, reading a pid file and signalling through it,
 * the read, fgets and write wrappers that retry after a signal interrupts them, and the sleep that
 * a stop callback can end. Small helpers make temporary pid files, a pid that was just reaped, a
 * SIGALRM timer that interrupts blocking calls, and a writer thread that never takes that alarm.
 * Each Interrupter lives in its own block, so its destructor stops the timer and restores the old
 * handler before the next check runs.
 */
#include "qarnc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// mkstemp fills in the XXXXXX of the local array, so the returned string is the created file's
// name; the caller must unlink it.
std::string writeTemp(const std::string &content)
{
    char path[] = "/tmp/proctestXXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
    close(fd);
    return path;
}

// A pid that surely names no process: a child that has been reaped.
pid_t reapedPid()
{
    pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST(ProcIsPidAlive, LiveDeadAndNonProcessNumbers)
{
    EXPECT_EQ(QARNCProcIsPidAlive(getpid()), 1);
    EXPECT_EQ(QARNCProcIsPidAlive(reapedPid()), 0);
    // Process-group numbers are no process.
    EXPECT_EQ(QARNCProcIsPidAlive(0), 0);
    EXPECT_EQ(QARNCProcIsPidAlive(-1), 0);
    EXPECT_EQ(QARNCProcIsPidAlive(-getpgrp()), 0);
}

TEST(ProcIsPidAlive, AnotherUsersProcessCounts)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to become another user";
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    // The child turns the result into its exit status, so the parent reads 1 for alive; exit code
    // 2 stands for a failed setuid.
    if (pid == 0) {
        if (setuid(65534) != 0) {
            _exit(2);
        }
        _exit(QARNCProcIsPidAlive(parent));   // kill() fails with EPERM
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(ProcPidFileRead, NumbersAndEverythingElse)
{
    // Leading blanks are skipped and parsing stops at the first non-digit, so "  42 trailing"
    // gives 42; text with no number and an empty file give 0, while a missing file or a null path
    // gives -1.
    const struct {
        const char *content;
        int want;
    } cases[] = {
        {"123\n", 123}, {"  42 trailing", 42}, {"7", 7}, {"abc\n", 0}, {"", 0},
    };
    for (const auto &c : cases) {
        std::string path = writeTemp(c.content);
        EXPECT_EQ(QARNCProcPidFileRead(path.c_str()), c.want) << c.content;
        unlink(path.c_str());
    }
    EXPECT_EQ(QARNCProcPidFileRead("/nonexistent/pid"), -1);
    EXPECT_EQ(QARNCProcPidFileRead(nullptr), -1);
}

TEST(ProcSignalByPidFile, RefusesWhatNamesNoSingleProcess)
{
    // Every case must fail with -1 and the listed error, and the alive check must say 0; only the
    // reaped pid parses as a number and then fails in the system call.
    const struct {
        std::string content;
        int err;
    } cases[] = {
        {"letters\n", VelmErrOpenFailed},
        {"0\n", VelmErrOpenFailed},
        // Read as a huge unsigned number that turns negative: never kill(-1).
        {"-1\n", VelmErrOpenFailed},
        {std::to_string(reapedPid()) + "\n", VelmErrSystemCall},
    };
    for (const auto &c : cases) {
        std::string path = writeTemp(c.content);
        QARNCErrSet(0, nullptr, 0);
        EXPECT_EQ(QARNCProcSignalByPidFile(path.c_str(), 0), -1) << c.content;
        EXPECT_EQ(QARNCErrGet(), c.err) << c.content;
        EXPECT_EQ(QARNCProcIsAliveByPidFile(path.c_str()), 0) << c.content;
        unlink(path.c_str());
    }
    EXPECT_EQ(QARNCProcSignalByPidFile("/nonexistent/pid", 0), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrOpenFailed);
    EXPECT_EQ(QARNCProcSignalByPidFile(nullptr, 0), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    std::string own = writeTemp(std::to_string(getpid()) + "\n");
    // The pid names a live process, yet the signal number -1 is refused as a bad parameter.
    EXPECT_EQ(QARNCProcSignalByPidFile(own.c_str(), -1), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    EXPECT_EQ(QARNCProcIsAliveByPidFile(own.c_str()), 1);
    unlink(own.c_str());
}

TEST(ProcSignalByPidFile, DeliversTheSignal)
{
    pid_t child = fork();
    // The child waits in pause(), and SIGUSR1's default action ends it, so WTERMSIG shows that the
    // signal arrived.
    if (child == 0) {
        pause();
        _exit(0);
    }
    std::string path = writeTemp(std::to_string(child) + "\n");
    EXPECT_EQ(QARNCProcSignalByPidFile(path.c_str(), SIGUSR1), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGUSR1);
    unlink(path.c_str());
}

// Interrupts the process with SIGALRM after 5 ms and then every 50 ms (or
// every everyUs microseconds), or only once; the handler does not restart
// system calls.
class Interrupter {
public:
    explicit Interrupter(bool once = false, long everyUs = 50000)
    {
        struct sigaction sa {};
        // A captureless lambda converts to a plain handler pointer; leaving SA_RESTART out of
        // sa_flags makes blocking calls return EINTR.
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGALRM, &sa, &old_);
        struct itimerval tv {};
        tv.it_interval.tv_usec = once ? 0 : everyUs;
        // The first expiry comes after 5 ms; with once, it_interval is 0, so the timer fires a
        // single time.
        tv.it_value.tv_usec = 5000;
        setitimer(ITIMER_REAL, &tv, nullptr);
    }
    ~Interrupter()
    {
        struct itimerval tv {};
        // The timer is stopped before the old handler comes back, so a late expiry never meets the
        // default SIGALRM action, which ends the process.
        setitimer(ITIMER_REAL, &tv, nullptr);
        sigaction(SIGALRM, &old_, nullptr);
    }

private:
    struct sigaction old_;
};

// A writer thread that cannot take the alarm, so the reader is interrupted.
std::thread delayedWriter(int fd, int delayMs)
{
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGALRM);
    // A new thread inherits the signal mask it is created with, so only the writer blocks SIGALRM;
    // the caller's own mask is restored right after.
    pthread_sigmask(SIG_BLOCK, &block, &old);
    std::thread t([fd, delayMs] {
        usleep(delayMs * 1000);
        (void)!write(fd, "line\n", 5);
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return t;
}

TEST(ProcRetries, ReadGivesUpAfterThreeInterruptionsAndKeepsErrno)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    char buf[16];
    {
        // Nothing is ever written, so every 50 ms tick interrupts the read until the wrapper gives
        // up; errno must keep its sentinel value.
        Interrupter alarm;
        errno = 1234;
        EXPECT_EQ(QARNCProcRead(p[0], buf, sizeof(buf)), -1);
        EXPECT_EQ(errno, 1234);
    }
    close(p[0]);
    close(p[1]);
}

// One interruption, so that a writer that a busy machine holds back longer
// than three of them still finds the reader waiting.
TEST(ProcRetries, ReadFgetsAndWriteSucceedAfterAnInterruption)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    char buf[16] = {};
    {
        // The alarm fires at 5 ms and the writer waits 15 ms, so the read is interrupted once and
        // then retried.
        Interrupter alarm(true);
        std::thread w = delayedWriter(p[1], 15);
        errno = 77;
        EXPECT_EQ(QARNCProcRead(p[0], buf, sizeof(buf)), 5);
        EXPECT_EQ(errno, 77);
        w.join();
    }
    EXPECT_EQ(std::string(buf, 5), "line\n");

    // The stream takes over p[0]; fclose closes it later, so only p[1] is closed by hand.
    FILE *in = fdopen(p[0], "r");
    ASSERT_NE(in, nullptr);
    {
        Interrupter alarm(true);
        std::thread w = delayedWriter(p[1], 15);
        errno = 78;
        EXPECT_EQ(QARNCProcFgets(buf, sizeof(buf), in), buf);
        EXPECT_EQ(errno, 78);
        w.join();
    }
    EXPECT_STREQ(buf, "line\n");

    EXPECT_EQ(QARNCProcWrite(p[1], "ab", 2), 2);
    EXPECT_EQ(QARNCProcRead(p[0], buf, 2), 2);
    fclose(in);
    close(p[1]);
}

TEST(ProcRetries, BadArguments)
{
    char buf[4];
    QARNCErrSet(0, nullptr, 0);
    EXPECT_EQ(QARNCProcRead(-1, buf, 4), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    EXPECT_EQ(QARNCProcRead(0, nullptr, 4), -1);
    EXPECT_EQ(QARNCProcWrite(1, buf, 0), -1);
    EXPECT_EQ(QARNCProcFgets(buf, 0, stdin), nullptr);
    EXPECT_EQ(QARNCProcFgets(buf, 4, nullptr), nullptr);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
}


long long monotonicUs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Example: 2 s and 500000 ns give 2000500 µs.
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// The counter is a global so the stop lambdas need no capture and can pass as plain function
// pointers.
int gStopAsks = 0;

// A stream of signals neither stretches the sleep nor cuts it short; a stop
// that answers yes after an interruption ends it at once.
TEST(ProcSleep, SignalsNeitherStretchNorShortenTheWaitUnlessTheyStopIt)
{
    {
        // A tick every 200 µs: the 300 ms sleep must still last at least 300 ms and under 340 ms.
        Interrupter storm(false, 200);
        long long start = monotonicUs();
        errno = 55;
        EXPECT_EQ(QARNCProcSleepUs(300000, nullptr), 0);
        long long took = monotonicUs() - start;
        EXPECT_EQ(errno, 55);
        EXPECT_GE(took, 300000);
        EXPECT_LT(took, 340000);
    }
    {
        Interrupter storm(false, 1000);
        gStopAsks = 0;
        long long start = monotonicUs();
        // With a tick every millisecond the callback answers yes on its third call, so the sleep
        // returns 1 long before its 5 s.
        EXPECT_EQ(QARNCProcSleepUs(5000000, [] { return ++gStopAsks == 3; }), 1);
        EXPECT_LT(monotonicUs() - start, 1000000);
        EXPECT_EQ(gStopAsks, 3);
    }
    // Without a signal, a stop is never asked.
    gStopAsks = 0;
    EXPECT_EQ(QARNCProcSleepUs(20000, [] { return ++gStopAsks > 0; }), 0);
    EXPECT_EQ(gStopAsks, 0);
    // Zero and negative durations return 0 at once.
    EXPECT_EQ(QARNCProcSleepUs(0, nullptr), 0);
    EXPECT_EQ(QARNCProcSleepUs(-5, nullptr), 0);
}

}  // namespace
