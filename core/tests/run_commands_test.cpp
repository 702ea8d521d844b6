// Running programs from this machine's /bin and /usr/bin (sh, true, false,
// cat, sleep); the tests write only into their own temporary directories.
#include "qarnc.h"
#include "child_process.h"
#include "sandbox.h"
#include "proc_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using testutil::inChild;
using testutil::slurp;
using Clock = std::chrono::steady_clock;

constexpr const char *kNone = nullptr;

using sandbox::secondsSince;

bool waitForFile(const std::string &path, double seconds)
{
    auto start = Clock::now();
    while (access(path.c_str(), F_OK) != 0) {
        if (secondsSince(start) > seconds) {
            return false;
        }
        usleep(10000);
    }
    return true;
}

TEST(Execl, ExitStatusOfTheProgram)
{
    struct Case {
        const char *path;
        const char *arg1;
        const char *arg2;
        int expected;
    } cases[] = {
        {"/bin/true", kNone, kNone, 0},
        {"/bin/false", kNone, kNone, 1},
        {"/bin/sh", "-c", "exit 7", 7},
        {"/bin/sh", "-c", "exit 255", 255},
        {"/no/such/program", kNone, kNone, 255},
        {"/tmp", kNone, kNone, 255},   // not executable
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QARNCExecl(c.path, ForkStdioNull, c.arg1, c.arg2, kNone), c.expected) << c.path << " " << (c.arg2 ? c.arg2 : "");
    }
}

TEST(Execl, ChildEndedBySignalOrNotStartedIsAFailure)
{
    QARNCErrSet(0, nullptr, 0);
    EXPECT_EQ(QARNCExecl("/bin/sh", ForkStdioNull, "-c", "kill -KILL $$", kNone), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrOperationFailed);
    EXPECT_STREQ(QARNCErrGetFile(), "proc_execl.cpp");

    EXPECT_EQ(QARNCExecl(nullptr, 0, kNone), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
}

TEST(Exec, ArgumentsEndAtTheFirstNull)
{
    // sh -c 'exit $#' zero one: $0 is "zero", so one argument remains.
    EXPECT_EQ(QARNCExec("/bin/sh", "-c", "exit $#", "zero", "one"), 1);
    EXPECT_EQ(QARNCExec("/bin/sh", "-c", "exit $#", nullptr, "one"), 0);
    EXPECT_EQ(QARNCExec("/bin/sh", "-c", "exit 3", nullptr, nullptr), 3);
    EXPECT_EQ(QARNCExec("/bin/true", nullptr, nullptr, nullptr, nullptr), 0);
}

// The program reads the file its caller opened, from where the caller's
// descriptor stands, whatever number it has; nothing else is its input.
TEST(ExeclFrom, StandardInputIsTheGivenDescriptor)
{
    testutil::TempDir dir;
    const std::string path = dir / "input";
    testutil::spit(path, "first\nsecond\n");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 6, SEEK_SET), 6);
    const char *readsSecond = "read x && test \"$x\" = second && ! read y && "
                              "test \"$(readlink /proc/$$/fd/1)$(readlink /proc/$$/fd/2)\" = /dev/null/dev/null";
    EXPECT_EQ(QARNCExeclFrom(fd, "/bin/sh", ExecDefaultFlags, "-c", readsSecond, kNone), 0);
    EXPECT_EQ(QARNCExeclFrom(fd, "/bin/sh", ExecDefaultFlags, "-c", "exit 3", kNone), 3);
    ASSERT_EQ(lseek(fd, 6, SEEK_SET), 6);
    // As the caller's own standard input.
    EXPECT_EQ(inChild([&] {
                  dup2(fd, STDIN_FILENO);
                  close(fd);
                  return QARNCExeclFrom(STDIN_FILENO, "/bin/sh", ExecInPlaceFlags, "-c", readsSecond, kNone);
              }),
              0);
    close(fd);
}

TEST(ExeclFrom, RefusesWhatWouldLoseTheInput)
{
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int flags : {static_cast<int>(ForkDetach), static_cast<int>(ExecAsFileOwner),
                      static_cast<int>(ForkCloseAllFds)}) {
        QARNCErrSet(0, nullptr, 0);
        EXPECT_EQ(QARNCExeclFrom(fd, "/bin/true", ExecDefaultFlags | flags, kNone), -1) << flags;
        EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter) << flags;
    }
    close(fd);
    EXPECT_EQ(QARNCExeclFrom(fd, "/bin/true", ExecDefaultFlags, kNone), -1);   // closed now
    EXPECT_EQ(QARNCExeclFrom(-1, "/bin/true", ExecDefaultFlags, kNone), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
}

// The open file runs, whatever stands at its name by then: a script (its
// interpreter reads it through "/dev/fd/N", so the descriptor stays open
// for it across the exec although it is close-on-exec here) and a program,
// which gets the name it is given as its argument 0 and no descriptor.
TEST(ExeclFd, RunsTheOpenedFileWhateverStandsAtItsName)
{
    testutil::TempDir d;
    const std::string script = d / "tool.sh";
    const std::string out = d / "out";
    testutil::spit(script, "#!/bin/sh\nprintf '%s %s' \"$1\" \"$2\" > \"$3\"\nexit 3\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    int fd = open(script.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    testutil::spit(d / "other.sh", "#!/bin/sh\necho other > \"$3\"\nexit 9\n");
    ASSERT_EQ(chmod((d / "other.sh").c_str(), 0755), 0);
    ASSERT_EQ(rename((d / "other.sh").c_str(), script.c_str()), 0);
    EXPECT_EQ(QARNCExeclFd(fd, script.c_str(), ExecInPlaceFlags, "one", "two", out.c_str(), kNone), 3);
    EXPECT_EQ(slurp(out), "one two");
    EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);   // the caller's own stays as it was
    close(fd);

    int sh = open("/bin/sh", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(sh, 0);
    const std::string probe = "tr '\\0' ' ' < /proc/$$/cmdline > " + out + "; [ -e /dev/fd/" + std::to_string(sh) +
                              " ] && exit 1; exit 5";
    EXPECT_EQ(QARNCExeclFd(sh, "named-shell", ExecInPlaceFlags, "-c", probe.c_str(), kNone), 5);
    EXPECT_EQ(slurp(out).substr(0, 15), "named-shell -c ");

    QARNCErrSet(0, nullptr, 0);
    EXPECT_EQ(QARNCExeclFd(sh, "named-shell", ForkStdioNull, "-c", "kill -KILL $$", kNone), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrOperationFailed);
    for (int flags : {static_cast<int>(ExecAsFileOwner), static_cast<int>(ForkCloseAllFds)}) {
        QARNCErrSet(0, nullptr, 0);
        EXPECT_EQ(QARNCExeclFd(sh, "named-shell", flags, "-c", "exit 0", kNone), -1) << flags;
        EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter) << flags;
    }
    EXPECT_EQ(QARNCExeclFd(-1, "none", 0, kNone), -1);
    EXPECT_EQ(QARNCExeclFd(sh, nullptr, 0, kNone), -1);
    close(sh);
}

void reapAll(int)
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Whatever the caller has done with SIGCHLD, the library waits for its own
// child, and the caller's action is back afterwards.
TEST(Execl, WaitsForItsChildWhateverTheCallersSigchld)
{
    struct Case {
        const char *name;
        void (*handler)(int);
        int flags;
    } cases[] = {
        {"SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT},
        {"SIG_IGN", SIG_IGN, 0},
        {"reaping handler", reapAll, SA_NOCLDWAIT | SA_RESTART},
    };
    for (const Case &c : cases) {
        int rc = inChild([&] {
            struct sigaction sa = {};
            sa.sa_handler = c.handler;
            sa.sa_flags = c.flags;
            sigemptyset(&sa.sa_mask);
            sigaction(SIGCHLD, &sa, nullptr);
            if (QARNCExecl("/bin/sh", ForkStdioNull, "-c", "exit 5", kNone) != 5) {
                return 1;
            }
            if (QARNCExecv("/bin/sh", const_cast<char *const *>((const char *const[]){"sh", "-c", "exit 6", nullptr}), 1) != 6) {
                return 2;
            }
            // A popen child runs before QARNCPclose waits, so the kernel may
            // have thrown its status away by then: the real status or a
            // failure, never anything else.
            FILE *fp = QARNCPopen("/bin/sh", "r", "-c", "exit 4", kNone);
            int closed = fp != nullptr ? QARNCPclose(fp) : -2;
            if (closed != (4 << 8) && !(closed == -1 && QARNCErrGet() == VelmErrCloseFailed)) {
                return 3;
            }
            struct sigaction now = {};
            sigaction(SIGCHLD, nullptr, &now);
            if (now.sa_handler != c.handler || (now.sa_flags & SA_NOCLDWAIT) != (c.flags & SA_NOCLDWAIT)) {
                return 4;
            }
            return 0;
        });
        EXPECT_EQ(rc, 0) << c.name;
    }
}

TEST(Execl, DetachedProgramIsNotWaitedFor)
{
    testutil::TempDir dir;
    std::string done = dir / "done";
    std::string script = "sleep 1; echo $PPID > " + done;
    auto start = Clock::now();
    EXPECT_EQ(QARNCExecl("/bin/sh", ForkDetach | ForkStdioNull, "-c", script.c_str(), kNone), 0);
    EXPECT_LT(secondsSince(start), 0.8);
    EXPECT_FALSE(waitForFile(done, 0));
    ASSERT_TRUE(waitForFile(done, 10));
    // Re-parented: its parent was the short-lived middle child, not us.
    usleep(50000);
    EXPECT_NE(atoi(slurp(done).c_str()), getpid());

    std::string done2 = dir / "done2";
    std::string script2 = "sleep 1; touch " + done2;
    const char *argv[] = {"sh", "-c", script2.c_str(), nullptr};
    start = Clock::now();
    EXPECT_EQ(QARNCExecv("/bin/sh", const_cast<char *const *>(argv), 0), 0);
    EXPECT_LT(secondsSince(start), 0.8);
    EXPECT_TRUE(waitForFile(done2, 10));
}

TEST(Execv, WaitsAndReportsTheStatus)
{
    const char *ok[] = {"sh", "-c", "exit 9", nullptr};
    EXPECT_EQ(QARNCExecv("/bin/sh", const_cast<char *const *>(ok), 1), 9);
    const char *killed[] = {"sh", "-c", "kill -TERM $$", nullptr};
    EXPECT_EQ(QARNCExecv("/bin/sh", const_cast<char *const *>(killed), 1), -1);
    const char *missing[] = {"missing", nullptr};
    EXPECT_EQ(QARNCExecv("/no/such/program", const_cast<char *const *>(missing), 1), 255);
    EXPECT_EQ(QARNCExecv(nullptr, const_cast<char *const *>(ok), 1), -1);
    EXPECT_EQ(QARNCExecv("/bin/sh", nullptr, 1), -1);
}

std::map<std::string, std::string> parseView(const std::string &text)
{
    std::map<std::string, std::string> values;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(pos, end - pos);
        size_t eq = line.find('=');
        if (eq != std::string::npos) {
            values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        pos = end + 1;
    }
    return values;
}

void onSignal(int) {}

// How a child is started: the fork step followed by an exec, the runner
// that waits (QARNCExecl) or a popen stream.
enum class Start { ForkStep, Execl, Popen };

// The view (tests/program/child_view.cpp) of a program started with a flag
// word from a caller in a known state: an inheritable extra descriptor,
// EXTRA and PATH in its environment, nice 7, /dev/zero on its standard
// streams, a handler on SIGUSR1, SIGUSR2 ignored and SIGHUP blocked.
// With `held`, the extra descriptor is close-on-exec and the one named by
// QARNCProcHeldFdSet.
std::map<std::string, std::string> viewOfChild(const std::string &report, Start start, int flags, bool plainFork,
                                               bool noPath, const std::string &cwd, bool held = false)
{
    int rc = inChild([&] {
        int zero = open("/dev/zero", O_RDWR);
        dup2(zero, 0);
        dup2(zero, 1);
        dup2(zero, 2);
        int extra = open("/dev/zero", O_RDONLY | (held ? O_CLOEXEC : 0));   // else inheritable
        if (held) {
            QARNCProcHeldFdSet(extra);
        }
        clearenv();
        if (!noPath) {
            setenv("PATH", "/usr/bin:/bin", 1);
        }
        setenv("EXTRA", "1", 1);
        if (chdir(cwd.c_str()) != 0 || setpriority(PRIO_PROCESS, 0, 7) != 0) {
            return 10;
        }
        signal(SIGUSR1, onSignal);
        signal(SIGUSR2, SIG_IGN);
        sigset_t hup;
        sigemptyset(&hup);
        sigaddset(&hup, SIGHUP);
        sigprocmask(SIG_BLOCK, &hup, nullptr);
        const std::string extraText = std::to_string(extra);
        const std::string caller = std::to_string(getpid());
        if (start == Start::Execl) {
            int status = QARNCExecl(CHILD_VIEW_PROGRAM, flags, report.c_str(), extraText.c_str(), caller.c_str(), kNone);
            if (flags & ForkDetach) {
                return status == 0 && waitForFile(report, 10) ? 0 : 11;
            }
            return status == 0 ? 0 : 14;
        }
        if (start == Start::Popen) {
            FILE *fp = QARNCPopen(CHILD_VIEW_PROGRAM, "r", report.c_str(), extraText.c_str(), caller.c_str(), kNone);
            return fp != nullptr && QARNCPclose(fp) == 0 ? 0 : 15;
        }
        int pid = plainFork ? QARNCProcFork() : QARNCProcForkFlags(flags);
        if (pid == 0) {
            execl(CHILD_VIEW_PROGRAM, CHILD_VIEW_PROGRAM, report.c_str(), extraText.c_str(), caller.c_str(), kNone);
            _exit(16);
        }
        if (flags & ForkDetach) {
            return pid == 1 && waitForFile(report, 10) ? 0 : 11;
        }
        int status = 0;
        if (pid <= 1 || waitpid(pid, &status, 0) != pid) {
            return 12;
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 13;
    });
    if (rc != 0) {
        return {{"failed", std::to_string(rc)}};
    }
    return parseView(slurp(report));
}

// Each flag acts in the child, whichever way the child is started: the
// runners prepare their child without copying the caller, and must leave
// it exactly as the fork step does.
TEST(ProcForkFlags, WhatTheChildSeesForEachFlag)
{
    testutil::TempDir dir;
    const std::string base = dir.path();
    std::map<std::string, std::string> inherited = {
        {"env", "EXTRA=1;PATH=/usr/bin:/bin"},
        {"cwd", base},
        {"extra", "open"},
        {"stdio", "/dev/zero,/dev/zero,/dev/zero"},
        {"session", "inherited"},
        {"nice", "7"},
        {"parent", "caller"},
        // Handlers end with the exec; what is ignored or blocked stays so.
        {"signals", "usr1:default,usr2:ignored,hup:default+blocked"},
    };
    const std::string null3 = "/dev/null,/dev/null,/dev/null";
    struct Case {
        const char *name;
        int flags;
        bool plainFork;
        bool noPath;
        std::map<std::string, std::string> changed;
        bool held = false;   // the extra descriptor is the held one, close-on-exec
        bool childDir = false;   // a directory named by QARNCProcChildDirSet
    } cases[] = {
        {"no flags", 0, false, false, {}},
        {"ForkStdioNull", ForkStdioNull, false, false, {{"stdio", null3}}},
        {"ForkCloseLockFiles", ForkCloseLockFiles, false, false, {}},
        {"ForkCloseAllFds", ForkCloseAllFds, false, false, {{"extra", "closed"}, {"highfds", "0"}}},
        {"ForkKeepPathOnly", ForkKeepPathOnly, false, false, {{"env", "PATH=/usr/bin:/bin"}}},
        {"ForkKeepPathOnly without PATH", ForkKeepPathOnly, false, true, {{"env", ""}}},
        {"ForkChdirRoot", ForkChdirRoot, false, false, {{"cwd", "/"}}},
        {"ForkSetsid", ForkSetsid, false, false, {{"session", "own"}}},
        {"ForkDetach", ForkDetach, false, false, {{"parent", "other"}}},
        {"ForkResetPriority", ForkResetPriority, false, false, {{"nice", "0"}}},
        {"ExecDefaultFlags", ExecDefaultFlags, false, false,
         {{"env", "PATH=/usr/bin:/bin"}, {"cwd", "/"}, {"stdio", null3}, {"session", "own"}, {"nice", "0"}}},
        {"installer flags 0xAB", 0xAB, false, false,
         {{"env", "PATH=/usr/bin:/bin"}, {"stdio", null3}, {"session", "own"}, {"nice", "0"}}},
        {"everything", 0xFF, false, false,
         {{"env", "PATH=/usr/bin:/bin"}, {"cwd", "/"}, {"stdio", null3}, {"session", "own"}, {"nice", "0"},
          {"extra", "closed"}, {"highfds", "0"}, {"parent", "other"}}},
        {"QARNCProcFork", 0, true, false, {{"stdio", null3}}},
        {"held descriptor, close-on-exec", 0, false, false, {{"extra", "closed"}}, true},
        {"ForkKeepHeldFd", ForkKeepHeldFd, false, false, {}, true},
        {"ForkKeepHeldFd with ForkCloseAllFds", ForkKeepHeldFd | ForkCloseAllFds, false, false, {{"highfds", "0"}}, true},
        {"ForkKeepHeldFd with ExecInPlaceFlags", ForkKeepHeldFd | ExecInPlaceFlags, false, false,
         {{"env", "PATH=/usr/bin:/bin"}, {"stdio", null3}, {"session", "own"}, {"nice", "0"}}, true},
        {"ForkChdirChildDir", ForkChdirChildDir, false, false, {{"cwd", base + "/in"}}, false, true},
        {"ForkChdirChildDir over ForkChdirRoot", ForkChdirChildDir | ForkChdirRoot, false, false,
         {{"cwd", base + "/in"}}, false, true},
        {"ForkChdirChildDir without a directory", ForkChdirChildDir, false, false, {}},
    };
    ASSERT_EQ(mkdir((base + "/in").c_str(), 0755), 0);
    const int inFd = open((base + "/in").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(inFd, 0);
    int n = 0;
    for (const Case &c : cases) {
        std::map<std::string, std::string> expected = inherited;
        for (const auto &[key, value] : c.changed) {
            expected[key] = value;
        }
        for (Start start : {Start::ForkStep, Start::Execl}) {
            if (start == Start::Execl && c.plainFork) {
                continue;
            }
            std::string report = base + "/view" + std::to_string(n++);
            QARNCProcChildDirSet(c.childDir ? inFd : -1);
            std::map<std::string, std::string> seen =
                viewOfChild(report, start, c.flags, c.plainFork, c.noPath, base, c.held);
            QARNCProcChildDirSet(-1);
            if (expected.count("highfds") == 0) {
                seen.erase("highfds");   // compared only where all are closed
            }
            EXPECT_EQ(seen, expected) << c.name << (start == Start::Execl ? " through QARNCExecl" : " through the fork step");
        }
    }
    close(inFd);
    // A popen child keeps the caller's environment and directory, has the
    // pipe on standard output and "/dev/null" on the others.
    std::map<std::string, std::string> expected = inherited;
    expected["stdio"] = "/dev/null,pipe,/dev/null";
    std::map<std::string, std::string> seen = viewOfChild(base + "/popen", Start::Popen, 0, false, false, base);
    seen.erase("highfds");
    EXPECT_EQ(seen, expected) << "QARNCPopen";
}

TEST(ProcForkFlags, FlushesBufferedOutputBeforeForking)
{
    testutil::TempDir dir;
    std::string out = dir / "out";
    int rc = inChild([&] {
        FILE *fp = freopen(out.c_str(), "w", stdout);
        if (fp == nullptr) {
            return 1;
        }
        setvbuf(stdout, nullptr, _IOFBF, 4096);
        printf("once\n");
        int pid = QARNCProcForkFlags(0);
        if (pid == 0) {
            fflush(stdout);   // would write "once" a second time if not flushed before
            _exit(0);
        }
        waitpid(pid, nullptr, 0);
        printf("after\n");
        fflush(stdout);
        return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(slurp(out), "once\nafter\n");
}

// A fork that the process limit refuses: the flag-word step records it,
// the plain fork only logs it.  Root is not held to the limit, so the child
// drops to an unprivileged uid first.
TEST(ProcForkFlags, ForkFailureIsReported)
{
    int rc = inChild([] {
        struct rlimit none = {0, 0};
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0 ||
            setrlimit(RLIMIT_NPROC, &none) != 0) {
            return 10;
        }
        QARNCErrSet(0, nullptr, 0);
        if (QARNCProcForkFlags(0) != -1 || QARNCErrGet() != VelmErrForkFailed) {
            return 1;
        }
        QARNCErrSet(0, nullptr, 0);
        if (QARNCProcFork() != -1 || QARNCErrGet() != 0) {
            return 2;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// The way used on kernels without close_range.
TEST(ProcForkFlags, ClosesTheListedDescriptors)
{
    int rc = inChild([] {
        int fds[4];
        for (int &fd : fds) {
            fd = open("/dev/null", O_RDONLY);
        }
        if (dup2(fds[0], 200) != 200) {
            return 1;
        }
        if (!qarnc_proc::closeListedDescriptorsFrom(3)) {
            return 2;
        }
        for (int fd : {fds[0], fds[1], fds[2], fds[3], 200}) {
            if (fcntl(fd, F_GETFD) != -1) {
                return 3;
            }
        }
        return fcntl(2, F_GETFD) != -1 ? 0 : 4;
    });
    EXPECT_EQ(rc, 0);
}

std::string readAll(FILE *fp)
{
    std::string text;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) {
        text.append(buf, n);
    }
    return text;
}

TEST(Popen, ReadModesRouteTheChildsStreams)
{
    struct Case {
        const char *mode;
        const char *expected;
        bool cloexec;
    } cases[] = {
        {"r", "out\nout2\n", false},
        {"rE", "err\n", false},
        {"Er", "err\n", false},
        {"rB", "out\nerr\nout2\n", false},
        {"re", "out\nout2\n", true},
        {"erE", "err\n", true},
        // Error-only and both together: only standard error is on the pipe.
        {"rEB", "err\n", false},
        {"rBE", "err\n", false},
    };
    for (const Case &c : cases) {
        // Standard input is "/dev/null", so cat ends at once.
        FILE *fp = QARNCPopen("/bin/sh", c.mode, "-c", "echo out; echo err >&2; cat; echo out2", kNone);
        ASSERT_NE(fp, nullptr) << c.mode;
        EXPECT_EQ((fcntl(fileno(fp), F_GETFD) & FD_CLOEXEC) != 0, c.cloexec) << c.mode;
        EXPECT_EQ(readAll(fp), c.expected) << c.mode;
        EXPECT_EQ(QARNCPclose(fp), 0) << c.mode;
    }
}

// The letters of the output streams mean nothing in write mode.
TEST(Popen, WriteModeFeedsStandardInput)
{
    testutil::TempDir dir;
    std::string out = dir / "out";
    std::string script = "cat > " + out + "; echo stray; echo stray >&2";
    const char *argv[] = {"sh", "-c", script.c_str(), nullptr};
    for (const char *mode : {"w", "wE", "Bw"}) {
        FILE *fp = QARNCPopenArgv("/bin/sh", mode, const_cast<char *const *>(argv));
        ASSERT_NE(fp, nullptr) << mode;
        EXPECT_EQ(fputs("hello\nworld\n", fp) >= 0, true) << mode;
        EXPECT_EQ(QARNCPclose(fp), 0) << mode;
        EXPECT_EQ(slurp(out), "hello\nworld\n") << mode;
    }
}

TEST(Popen, RefusesBadModesAndArguments)
{
    const char *modes[] = {"rw", "", "rx", "wr", "we E", "E", "B", "R", "w+", "a"};
    for (const char *mode : modes) {
        QARNCErrSet(0, nullptr, 0);
        EXPECT_EQ(QARNCPopen("/bin/true", mode, kNone), nullptr) << mode;
        EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter) << mode;
    }
    EXPECT_EQ(QARNCPopen(nullptr, "r", kNone), nullptr);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    EXPECT_EQ(QARNCPopen("/bin/true", nullptr, kNone), nullptr);
    EXPECT_EQ(QARNCPopenArgv("/bin/true", "r", nullptr), nullptr);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    // Still usable afterwards.
    FILE *fp = QARNCPopen("/bin/true", "r", kNone);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(QARNCPclose(fp), 0);
}

TEST(Pclose, ReturnsTheRawWaitStatus)
{
    FILE *fp = QARNCPopen("/bin/sh", "r", "-c", "exit 3", kNone);
    ASSERT_NE(fp, nullptr);
    int status = QARNCPclose(fp);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;

    fp = QARNCPopen("/bin/sh", "r", "-c", "kill -TERM $$", kNone);
    ASSERT_NE(fp, nullptr);
    status = QARNCPclose(fp);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;

    fp = QARNCPopen("/no/such/program", "r", kNone);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(readAll(fp), "");
    status = QARNCPclose(fp);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << status;
}

TEST(Pclose, RefusesStreamsItDidNotOpen)
{
    FILE *own = tmpfile();
    ASSERT_NE(own, nullptr);
    QARNCErrSet(0, nullptr, 0);
    EXPECT_EQ(QARNCPclose(own), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrCloseFailed);
    EXPECT_GE(fputs("still open", own), 0);   // left open
    fclose(own);

    EXPECT_EQ(QARNCPclose(nullptr), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);

    FILE *fp = QARNCPopen("/bin/true", "r", kNone);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(QARNCPclose(fp), 0);
}

// A child whose status the kernel threw away is a failure, never a success.
TEST(Pclose, ChildReapedBehindItsBackIsAFailure)
{
    int rc = inChild([] {
        signal(SIGCHLD, SIG_IGN);
        FILE *fp = QARNCPopen("/bin/true", "r", kNone);
        if (fp == nullptr) {
            return 1;
        }
        readAll(fp);
        usleep(200000);   // the kernel reaps it meanwhile
        if (QARNCPclose(fp) != -1 || QARNCErrGet() != VelmErrCloseFailed) {
            return 2;
        }
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// The child of a second popen must not keep the first pipe open, or the
// first child would never see the end of its input.
TEST(Popen, ChildrenHoldNoOtherPopenPipe)
{
    testutil::TempDir dir;
    std::string out = dir / "out";
    std::string script = "cat > " + out;
    FILE *writer = QARNCPopen("/bin/sh", "w", "-c", script.c_str(), kNone);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(fcntl(fileno(writer), F_GETFD) & FD_CLOEXEC, 0);   // inheritable without 'e'
    FILE *sleeper = QARNCPopen("/bin/sleep", "r", "2", kNone);
    ASSERT_NE(sleeper, nullptr);
    fputs("data\n", writer);
    auto start = Clock::now();
    EXPECT_EQ(QARNCPclose(writer), 0);
    EXPECT_LT(secondsSince(start), 1.5);
    EXPECT_EQ(slurp(out), "data\n");
    EXPECT_EQ(QARNCPclose(sleeper), 0);
}

// A fork made while another thread holds the list lock must not leave the
// lock held in the child.
TEST(Popen, ForkedChildIsNotStuckOnTheListLock)
{
    qarnc_proc::popenListLock();
    int rc = inChild([] {
        FILE *fp = QARNCPopen("/bin/true", "r", kNone);
        return fp != nullptr && QARNCPclose(fp) == 0 ? 0 : 1;
    });
    qarnc_proc::popenListUnlock();
    EXPECT_EQ(rc, 0);
}

TEST(Popen, StreamsOfSeveralThreads)
{
    std::vector<std::thread> threads;
    std::vector<int> results(4, -2);
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t, &results] {
            int good = 0;
            for (int i = 0; i < 10; i++) {
                std::string code = "exit " + std::to_string(t + i);
                FILE *fp = QARNCPopen("/bin/sh", "r", "-c", code.c_str(), kNone);
                if (fp != nullptr && QARNCPclose(fp) == ((t + i) << 8)) {
                    good++;
                }
            }
            results[t] = good;
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(results, std::vector<int>(4, 10));
}

}  // namespace
