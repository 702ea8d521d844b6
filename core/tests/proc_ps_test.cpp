// The process scan reads /proc, so it runs in the sandbox appliance, whose
// /proc shows only the processes of its own pid namespace.
#include "qarnc.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t spawn(const char *argv0, const char *arg)
{
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sleep", argv0, arg, static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits (up to five seconds) until /proc/<pid>/<what> holds the text.
void settle(pid_t pid, const char *what, const char *text)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/%s", static_cast<int>(pid), what);
    for (int i = 0; i < 500; ++i) {
        char buf[256] = {};
        if (FILE *fp = fopen(path, "r")) {
            size_t n = fread(buf, 1, sizeof(buf) - 1, fp);
            fclose(fp);
            for (size_t k = 0; k + 1 < n; ++k) {
                buf[k] = buf[k] ? buf[k] : ' ';
            }
            if (strstr(buf, text) != nullptr) {
                return;
            }
        }
        usleep(10 * 1000);
    }
}

TEST(ProcPs, FindsProcessesByTheirCommandLineOrName)
{
    sandbox::Appliance a;
    sandbox::RunResult r = a.runFunction([] {
        pid_t sleeper = spawn("sleep", "37");
        pid_t disguised = spawn("/bin/bash", "31");
        // A zombie has no command line left: it is found by its stat line.
        pid_t zombie = fork();
        if (zombie == 0) {
            prctl(PR_SET_NAME, "zmb-proc");
            _exit(0);
        }
        settle(sleeper, "cmdline", "sleep 37");
        settle(disguised, "cmdline", "bash 31");
        settle(zombie, "stat", ") Z");

        int pids[8] = {};
        int n = QARNCProcPs("sleep 37", pids, 8);
        printf("sleeper %d %d\n", n, pids[0] == sleeper);
        n = QARNCProcPs("sh 31", pids, 8);
        printf("anywhere %d %d\n", n, pids[0] == disguised);
        n = QARNCProcPs("(zmb-proc)", pids, 8);
        printf("zombie %d %d\n", n, pids[0] == zombie);
        int yes = QARNCProcIsProcAlive("sleep 37");
        printf("alive %d %d\n", yes, QARNCProcIsProcAlive("no-such-program"));

        // The caller itself, and a capacity that cuts the answer short.
        n = QARNCProcPs("sleep", pids, 8);
        int cut = QARNCProcPs("sleep", pids, 1);
        bool self = false;
        int all = QARNCProcPs(program_invocation_short_name, pids, 8);
        for (int i = 0; i < all; ++i) {
            self = self || pids[i] == getpid();
        }
        printf("self %d cut %d %d\n", self, n, cut);

        kill(sleeper, SIGKILL);
        kill(disguised, SIGKILL);
        waitpid(sleeper, nullptr, 0);
        waitpid(disguised, nullptr, 0);
        waitpid(zombie, nullptr, 0);
        n = QARNCProcPs("sleep 37", pids, 8);
        printf("gone %d %d\n", n, QARNCProcIsProcAlive("sleep 37"));

        // (Arguments of one call are evaluated in no set order.)
        n = QARNCProcPs(nullptr, nullptr, 0);
        int m = QARNCProcPs("x", pids, 0);
        printf("bad %d %d %d\n", n, m, QARNCErrGet() == VelmErrBadParameter);
        QARNCErrSet(0, nullptr, 0);
        n = QARNCProcIsProcAlive(nullptr);
        printf("badalive %d %d\n", n, QARNCErrGet() == VelmErrBadParameter);
        printf("nocgroup %d\n", QARNCProcIsOutsideContainer(4000000));
        fflush(stdout);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "sleeper 1 1\n"
              "anywhere 1 1\n"
              "zombie 1 1\n"
              "alive 1 0\n"
              "self 1 cut 2 1\n"
              "gone 0 0\n"
              "bad -1 -1 1\n"
              "badalive 0 1\n"
              "nocgroup 0\n");
}

}  // namespace
