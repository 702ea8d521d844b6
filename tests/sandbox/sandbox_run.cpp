// One run in the appliance, as the test process sees it: the run's
// processes (sandbox_chain.h) are started, waited for with a grace beyond
// the run's own time limit, and their result files read.
#include "sandbox.h"
#include "sandbox_chain.h"
#include "sandbox_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace sandbox {

using namespace detail;
using chain::RunFiles;

namespace {

// The init is given this much beyond the run's own limit before the test
// process gives up on it.
constexpr int kInitGraceSeconds = 30;

std::string readIfPresent(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    std::string data = readFd(fd);
    close(fd);
    return data;
}

void parseSyslog(const std::string &log, RunResult &r)
{
    for (size_t pos = 0; pos < log.size();) {
        size_t nl = log.find('\n', pos);
        if (nl == std::string::npos) {
            break;
        }
        size_t len = std::stoul(log.substr(pos, nl - pos));
        std::string datagram = log.substr(nl + 1, len);
        r.syslogRaw.push_back(datagram);
        r.syslog.push_back(syslogText(datagram));
        pos = nl + 1 + len + 1;
    }
}

RunFiles runFiles(const std::string &prefix)
{
    return {prefix + ".out", prefix + ".err", prefix + ".syslog", prefix + ".result", prefix + ".error"};
}

// Waits for the run's first process pid and reads what the run left.
RunResult awaitRun(pid_t pid, const RunFiles &files, int timeoutSeconds)
{
    int pidfd = chain::pidfdOpen(pid);
    if (pidfd < 0) {
        int e = errno;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        errno = e;
        fail("pidfd_open");
    }
    pollfd pfd{pidfd, POLLIN, 0};
    int ready;
    while ((ready = poll(&pfd, 1, (timeoutSeconds + kInitGraceSeconds) * 1000)) < 0 && errno == EINTR) {
    }
    close(pidfd);
    if (ready == 0) {
        kill(pid, SIGKILL);   // the init follows (its parent-death signal)
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fail("wait for the run");
        }
    }
    if (ready == 0) {
        failPlain("the run's init did not end " + std::to_string(kInitGraceSeconds) +
                  " s after the time limit");
    }
    std::string error = readIfPresent(files.error);
    if (!error.empty()) {
        failPlain("run failed in the fixture: " + error);
    }
    // The init exits with the worker's status; the result file tells a
    // signal apart from an exit and says whether the time limit ran out.
    std::string result = readIfPresent(files.result);
    RunResult r;
    int timedOut = 0;
    if (sscanf(result.c_str(), "%d %d %d", &r.status, &r.signal, &timedOut) != 3) {
        failPlain("the run's init ended without a result (wait status " + std::to_string(status) + ")");
    }
    r.timedOut = timedOut != 0;
    r.out = readIfPresent(files.out);
    r.err = readIfPresent(files.err);
    parseSyslog(readIfPresent(files.syslog), r);
    return r;
}

}  // namespace

RunResult Appliance::runFunction(const std::function<int()> &fn, int timeoutSeconds)
{
    return runIn("/", fn, timeoutSeconds);
}

RunResult Appliance::run(const std::vector<std::string> &argv, const std::string &cwd, int timeoutSeconds)
{
    if (argv.empty()) {
        failPlain("run: no program given");
    }
    if (timeoutSeconds <= 0) {
        failPlain("run: the time limit must be positive");
    }
    RunFiles files = runFiles(base_ + "/runs/" + std::to_string(++runs_));
    std::vector<std::string> args = {SANDBOX_ENTER_PROGRAM, std::to_string(getpid()), root_,
                                     base_ + "/kernel", base_ + "/procfiles", cwd,
                                     files.out, files.err, files.syslog, files.result, files.error,
                                     std::to_string(timeoutSeconds)};
    args.insert(args.end(), argv.begin(), argv.end());
    std::vector<char *> cargs;
    for (const std::string &a : args) {
        cargs.push_back(const_cast<char *>(a.c_str()));
    }
    cargs.push_back(nullptr);
    char *noEnvironment[] = {nullptr};
    fflush(nullptr);
    pid_t pid;
    int e = posix_spawn(&pid, cargs[0], nullptr, nullptr, cargs.data(), noEnvironment);
    if (e != 0) {
        errno = e;
        fail(std::string("start ") + SANDBOX_ENTER_PROGRAM);
    }
    return awaitRun(pid, files, timeoutSeconds);
}

RunResult Appliance::runIn(const std::string &cwd, const std::function<int()> &body, int timeoutSeconds)
{
    if (timeoutSeconds <= 0) {
        failPlain("run: the time limit must be positive");
    }
    RunFiles files = runFiles(base_ + "/runs/" + std::to_string(++runs_));
    fflush(nullptr);   // nothing buffered may be written twice by the children
    pid_t self = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        chain::namespaceChild(self, root_, base_ + "/kernel", base_ + "/procfiles", cwd, files, timeoutSeconds,
                              body);
    }
    return awaitRun(pid, files, timeoutSeconds);
}

}  // namespace sandbox
