// One run in the appliance: its processes (sandbox_chain.h).
#include "sandbox_chain.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace sandbox::chain {

namespace {

// The worker opens the error file before it enters the root.
int gErrorFd = -1;

// Records a fixture failure of a child and ends it.
[[noreturn]] void childFail(const RunFiles &files, const std::string &what)
{
    std::string text = what + ": " + strerror(errno) + "\n";
    // Until the worker holds gErrorFd, the error file is opened by path for each failure. The
    // worker keeps its descriptor from before chroot, because after chroot the same path would
    // resolve inside the root.
    int fd = gErrorFd >= 0 ? gErrorFd : open(files.error.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, text.data(), text.size());
    }
    // kFixtureFailed (125) tells the test process to read the reason from the error file.
    _exit(kFixtureFailed);
}

int openOutput(const RunFiles &files, const std::string &path)
{
    // O_TRUNC empties output left by an earlier run at the same path. O_CLOEXEC keeps this
    // descriptor out of any program the worker execs.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        childFail(files, "create " + path);
    }
    return fd;
}

void childWriteFile(const RunFiles &files, const std::string &path, const std::string &data)
{
    int fd = openOutput(files, path);
    // Short writes are continued. On EINTR n is -1, so done stays where it was and the same bytes
    // are written again.
    for (size_t done = 0; done < data.size();) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno != EINTR) {
            childFail(files, "write " + path);
        }
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    // A failed close also fails the child, so a result or syslog file is never left looking
    // complete after an error.
    if (close(fd) != 0) {
        childFail(files, "close " + path);
    }
}

// A directory of the root made by the fixture, opened without following a
// link that a run may have put in its place.
int openFixtureDir(const RunFiles &files, const std::string &path)
{
    // O_PATH gives a handle without read access. It is used only through /proc/self/fd or fchdir.
    // With O_NOFOLLOW the open fails when the last component is a symbolic link.
    int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        childFail(files, "open " + path);
    }
    return fd;
}

[[noreturn]] void worker(const std::string &root, const std::string &cwd, const RunFiles &files,
                         const std::function<int()> &body)
{
    setsid();
    // This is opened before chroot so that failures of the redirects, chroot and chdir are still
    // written to the file outside the root.
    gErrorFd = open(files.error.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (gErrorFd < 0) {
        childFail(files, "create " + files.error);
    }
    int out = openOutput(files, files.out);
    int err = openOutput(files, files.err);
    // The dup2 copies on 1 and 2 do not carry close-on-exec, so the streams survive an exec while
    // out and err do not.
    if (dup2(out, 1) < 0 || dup2(err, 2) < 0) {
        childFail(files, "redirect the standard streams");
    }
    if (chroot(root.c_str()) != 0) {
        childFail(files, "chroot " + root);
    }
    // This runs after chroot, so cwd is a path inside the root.
    if (chdir(cwd.c_str()) != 0) {
        childFail(files, "chdir " + cwd + " in the appliance");
    }
    // Opened after chroot, this is the root's /dev/null, not the host's.
    int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0) {
        childFail(files, "open /dev/null in the appliance");
    }
    close(in);
    close(out);
    close(err);
    close(gErrorFd);
    // From here on childFail would reopen the error file by path.
    gErrorFd = -1;
    umask(022);
    // The run sees only this fixed environment, not the test process's.
    clearenv();
    setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    setenv("HOME", "/root", 1);
    // A connection to this machine's /dev/log inherited from the test
    // process must not carry the function's messages out of the appliance.
    closelog();
    // The default disposition is restored because an ignored SIGPIPE would be inherited by body
    // and carried across exec.
    signal(SIGPIPE, SIG_DFL);
    // If body throws, rc stays kFixtureFailed.
    int rc = kFixtureFailed;
    try {
        rc = body();
    } catch (const std::exception &e) {
        fprintf(stderr, "sandbox: the function threw: %s\n", e.what());
    } catch (...) {
        fprintf(stderr, "sandbox: the function threw\n");
    }
    // _exit skips stdio flushing, so buffered output of the function would otherwise be lost.
    fflush(nullptr);
    _exit(rc);
}

void receive(int sock, std::string &log)
{
    // The 128 KiB buffer is static to keep it off the stack. recv truncates a longer datagram to
    // its size.
    static char buf[1 << 17];
    for (;;) {
        // The loop drains without blocking and returns once the queue is empty (EAGAIN) or on any
        // other error.
        ssize_t n = recv(sock, buf, sizeof(buf), MSG_DONTWAIT);
        if (n < 0) {
            return;
        }
        // Each message is stored as its length, a newline, the bytes and a newline, so "hello"
        // becomes "5\nhello\n". The log can then be split even when messages contain newlines.
        log += std::to_string(n) + "\n";
        log.append(buf, static_cast<size_t>(n));
        log += "\n";
    }
}

// Binds every file of the procFile() folder over its entry of the run's /proc.
void bindProcFiles(const std::string &root, const std::string &procFilesDir, const RunFiles &files)
{
    DIR *dir = opendir(procFilesDir.c_str());
    if (dir == nullptr) {
        childFail(files, "open " + procFilesDir);
    }
    while (struct dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string target = root + "/proc/" + name;
        if (mount((procFilesDir + "/" + name).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            childFail(files, "bind " + name + " on " + target);
        }
    }
    closedir(dir);
}

[[noreturn]] void init(const std::string &root, const std::string &kernelDir, const std::string &procFilesDir,
                       const std::string &cwd, const RunFiles &files, int timeoutSeconds,
                       const std::function<int()> &body)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The mount target is given as /proc/self/fd/N, so proc lands on the directory opened without
    // following links. This is a fresh proc of the new pid namespace.
    int proc = openFixtureDir(files, root + "/proc");
    std::string procPath = "/proc/self/fd/" + std::to_string(proc);
    if (mount("proc", procPath.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        childFail(files, "mount proc on " + root + "/proc");
    }
    close(proc);
    std::string kernel = root + "/proc/sys/kernel";
    // This bind must follow the proc mount, or the new proc would cover it. The same holds for
    // bindProcFiles.
    if (mount(kernelDir.c_str(), kernel.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        childFail(files, "bind the kernel entries on " + kernel);
    }
    bindProcFiles(root, procFilesDir, files);

    // The syslog receiver at the root's /dev/log (bound by a relative name:
    // the host path may be longer than a socket address holds).
    int dev = openFixtureDir(files, root + "/dev");
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, "log");
    // fchdir into the root's dev lets "log" be bound by a relative name. A stale socket file is
    // removed first. Mode 0666 lets any user in the root send to it.
    if (sock < 0 || fchdir(dev) != 0 || (unlink("log") != 0 && errno != ENOENT) ||
        bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 || chmod("log", 0666) != 0) {
        childFail(files, "bind the syslog socket " + root + "/dev/log");
    }
    close(dev);

    // The socket exists before the fork, and the worker closes its copy, so only init receives.
    pid_t pid = fork();
    if (pid < 0) {
        childFail(files, "fork the worker");
    }
    if (pid == 0) {
        close(sock);
        worker(root, cwd, files, body);
    }
    // The pidfd becomes readable when the worker ends, so poll wakes at once instead of waiting
    // out its timeout.
    int pidfd = pidfdOpen(pid);
    if (pidfd < 0) {
        childFail(files, "pidfd_open");
    }

    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    bool timedOut = false;
    int status = 0;
    std::string log;
    for (bool done = false; !done;) {
        // As pid 1 the init also reaps what the worker left orphaned.
        int st;
        // waitpid(-1) also reaps orphans reparented to init. It loops until no child is left to
        // reap or the worker itself has been reaped.
        for (pid_t p; !done && (p = waitpid(-1, &st, WNOHANG)) > 0;) {
            if (p == pid) {
                status = st;
                done = true;
            }
        }
        if (done) {
            break;
        }
        long waitMs = 1000;
        if (!timedOut) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // Each wait is capped at 1000 ms: with 2500 ms left it waits 1000, with 300 left it
            // waits 300, and past the deadline it waits 0. After the timeout each wait lasts up to
            // 1000 ms while the killed worker is reaped.
            waitMs = left < 0 ? 0 : (left < 1000 ? left : 1000);
        }
        pollfd fds[2] = {{sock, POLLIN, 0}, {pidfd, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(waitMs)) < 0 && errno != EINTR) {
            childFail(files, "poll");
        }
        receive(sock, log);
        if (!timedOut && Clock::now() >= deadline) {
            kill(-1, SIGKILL);   // every process of the run but this one
            timedOut = true;
        }
    }
    receive(sock, log);   // what came in just before the worker ended

    childWriteFile(files, files.syslog, log);
    // A worker ended by a signal gives code -1. init then exits with 128 + sig, so SIGKILL (9)
    // gives 137.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    childWriteFile(files, files.result,
                   std::to_string(code) + " " + std::to_string(sig) + " " + (timedOut ? "1" : "0") + "\n");
    _exit(code >= 0 ? code : 128 + sig);
}

}  // namespace

int pidfdOpen(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// args points into argv's strings, so argv must outlive execv. execv takes args[0] as a path and
// does not search PATH.
int execProgram(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    execv(args[0], args.data());
    fprintf(stderr, "sandbox: cannot execute %s: %s\n", args[0], strerror(errno));
    return 127;
}

// The child of the test process that enters the run's namespaces; the init
// it forks is pid 1 of the new pid namespace.
[[noreturn]] void namespaceChild(pid_t testProcess, const std::string &root, const std::string &kernelDir,
                                 const std::string &procFilesDir, const std::string &cwd, const RunFiles &files,
                                 int timeoutSeconds,
                                 const std::function<int()> &body)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl would never trigger the death signal. The check ends the
    // child unless its parent is still the test process.
    if (getppid() != testProcess) {
        _exit(kFixtureFailed);
    }
    // CLONE_NEWPID puts only later children in the new namespace, hence the fork of an init that
    // becomes pid 1.
    if (unshare(CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWUTS) != 0) {
        childFail(files, "unshare the run's namespaces");
    }
    // What the run mounts stays in the run.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        childFail(files, "make the run's mounts private");
    }
    static const char hostname[] = "appliance";
    // sizeof minus one leaves out the terminating NUL.
    if (sethostname(hostname, sizeof(hostname) - 1) != 0) {
        childFail(files, "sethostname");
    }
    pid_t pid = fork();
    if (pid < 0) {
        childFail(files, "fork the init");
    }
    if (pid == 0) {
        init(root, kernelDir, procFilesDir, cwd, files, timeoutSeconds, body);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            childFail(files, "wait for the init");
        }
    }
    // init's exit status is passed on. An init ended by a signal counts as a fixture failure.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : kFixtureFailed);
}

}  // namespace sandbox::chain
