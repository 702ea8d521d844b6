// Strikes one system call of a run for the transaction tests' rows: the nth
// call of a name whose target, what it acts on as strace -y shows it (the
// path of its descriptor, its directory's path joined with its name, its
// path, or for a wait the pid it waits for), matches a pattern.  The call
// is failed with an errno or the run is killed at it, and a line
// "NAME TARGET NTH" in the report file says that it was.  strace traces the
// run meanwhile: it stands between the two halves of the striker,
//
//   call_striker [NAME PATTERN NTH ERRNO|kill REPORT] -- strace ... call_striker -- PROGRAM ...
//
// The first (without a call: only the same processes, for a run whose
// calls are counted) starts the rest and serves the run's filter: the
// second, which is the run itself once it executes the program, installs a
// seccomp filter that hands the calls of that name to the first, gives the
// first the filter's descriptor, and executes the program.  Calls of other
// processes (the run's children, which inherit the filter) go on
// untouched.  The first ends as the command it started ends.  Small,
// static and never sanitized, as the sandbox's own helpers.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr char kSocketVariable[] = "CALL_STRIKER_SOCKET";
constexpr int kFailed = 125;

// How a call names what it acts on.
enum class Target { Fd, At, Path, Pid };

struct Call {
    const char *name;
    long nr;
    Target target;
};

const Call kCalls[] = {
    {"write", __NR_write, Target::Fd},         {"pwrite64", __NR_pwrite64, Target::Fd},
    {"fsync", __NR_fsync, Target::Fd},         {"fdatasync", __NR_fdatasync, Target::Fd},
    {"syncfs", __NR_syncfs, Target::Fd},       {"fchmod", __NR_fchmod, Target::Fd},
    {"ftruncate", __NR_ftruncate, Target::Fd}, {"openat", __NR_openat, Target::At},
    {"mkdirat", __NR_mkdirat, Target::At},     {"unlinkat", __NR_unlinkat, Target::At},
    {"renameat", __NR_renameat, Target::At},   {"renameat2", __NR_renameat2, Target::At},
    {"rename", __NR_rename, Target::Path},     {"unlink", __NR_unlink, Target::Path},
    {"mkdir", __NR_mkdir, Target::Path},       {"wait4", __NR_wait4, Target::Pid},
};

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "call_striker: %s: %s\n", what, strerror(errno));
    _exit(kFailed);
}

// One descriptor over a unix socket, with a number.
void sendFd(int sock, int fd, int number)
{
    iovec io{&number, sizeof number};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    if (fd >= 0) {
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr *h = CMSG_FIRSTHDR(&m);
        h->cmsg_level = SOL_SOCKET;
        h->cmsg_type = SCM_RIGHTS;
        h->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(h), &fd, sizeof fd);
    }
    if (sendmsg(sock, &m, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof number)) {
        fail("sendmsg");
    }
}

int receiveFd(int sock, int *number)
{
    iovec io{number, sizeof *number};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    if (recvmsg(sock, &m, MSG_CMSG_CLOEXEC) != static_cast<ssize_t>(sizeof *number)) {
        fail("recvmsg");
    }
    cmsghdr *h = CMSG_FIRSTHDR(&m);
    int fd = -1;
    if (h != nullptr && h->cmsg_type == SCM_RIGHTS) {
        memcpy(&fd, CMSG_DATA(h), sizeof fd);
    }
    return fd;
}

// The second half: told the call's number (-1: none), it filters that call
// of its own and hands the filter's descriptor back, then becomes the program.
[[noreturn]] void runProgram(int sock, char **program)
{
    int nr = -1;
    if (read(sock, &nr, sizeof nr) != static_cast<ssize_t>(sizeof nr)) {
        fail("read the call");
    }
    if (nr >= 0) {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        int listener = static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
        if (listener < 0) {
            fail("seccomp");
        }
        sendFd(sock, listener, static_cast<int>(getpid()));
        close(listener);
        // The filter is served once the first half holds its descriptor.
        char ready = 0;
        if (read(sock, &ready, 1) != 1) {
            fail("wait for the striker");
        }
    }
    close(sock);
    execv(program[0], program);
    fail(program[0]);
}

std::string linkOf(const std::string &path)
{
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// A NUL-ended string of the process at address.
std::string stringAt(pid_t pid, unsigned long long address)
{
    int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    std::string s;
    if (mem < 0) {
        return s;
    }
    char buf[4096];
    ssize_t n = pread(mem, buf, sizeof buf, static_cast<off_t>(address));
    close(mem);
    if (n > 0) {
        s.assign(buf, strnlen(buf, static_cast<size_t>(n)));
    }
    return s;
}

std::string joined(const std::string &dir, const std::string &name)
{
    if (name.starts_with("/")) {
        return name;
    }
    return dir + (dir.ends_with("/") ? "" : "/") + name;
}

// What the call of a notification acts on, as strace -y shows it.
std::string targetOf(const Call &call, const seccomp_notif &req)
{
    const std::string proc = "/proc/" + std::to_string(req.pid);
    auto dirOf = [&](unsigned long long fd) {
        return static_cast<int>(fd) == AT_FDCWD ? linkOf(proc + "/cwd") : linkOf(proc + "/fd/" + std::to_string(static_cast<int>(fd)));
    };
    switch (call.target) {
    case Target::Fd:
        return dirOf(req.data.args[0]);
    case Target::At:
        return joined(dirOf(req.data.args[0]), stringAt(static_cast<pid_t>(req.pid), req.data.args[1]));
    case Target::Path:
        return joined(linkOf(proc + "/cwd"), stringAt(static_cast<pid_t>(req.pid), req.data.args[0]));
    case Target::Pid:
        return "pid " + std::to_string(static_cast<int>(req.data.args[0]));
    }
    return "";
}

// Ends as the child ended: with its code, or by its signal.
[[noreturn]] void endAs(int status)
{
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_UNBLOCK, &all, nullptr);
        raise(WTERMSIG(status));
        _exit(128 + WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : kFailed);
}

struct Rule {
    const Call *call = nullptr;
    std::regex target;
    int nth = 0;
    int error = 0;   // 0: kill
    std::string report;
};

int errnoOf(const std::string &name)
{
    static const std::pair<const char *, int> known[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EDQUOT", EDQUOT},
                                                         {"EACCES", EACCES}, {"EPERM", EPERM}, {"EROFS", EROFS}};
    for (const auto &[n, e] : known) {
        if (name == n) {
            return e;
        }
    }
    return -1;
}

// The first half: starts the command and serves the filter of the run.
[[noreturn]] void serve(const Rule *rule, char **command)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        fail("socketpair");
    }
    fcntl(pair[0], F_SETFD, FD_CLOEXEC);
    if (setenv(kSocketVariable, std::to_string(pair[1]).c_str(), 1) != 0) {
        fail("setenv");
    }
    pid_t child = fork();
    if (child < 0) {
        fail("fork");
    }
    if (child == 0) {
        close(pair[0]);
        execv(command[0], command);
        fail(command[0]);
    }
    close(pair[1]);
    int nr = rule != nullptr ? static_cast<int>(rule->call->nr) : -1;
    int listener = -1;
    pid_t run = -1;
    // A command that never starts the second half ends the wait for it.
    if (write(pair[0], &nr, sizeof nr) == static_cast<ssize_t>(sizeof nr) && nr >= 0) {
        pollfd pf{pair[0], POLLIN, 0};
        if (poll(&pf, 1, -1) == 1 && (pf.revents & POLLIN) != 0) {
            int pid = -1;
            listener = receiveFd(pair[0], &pid);
            run = pid;
            const char ready = 1;
            if (write(pair[0], &ready, 1) != 1) {
                fail("write");
            }
        }
    }
    int childFd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (childFd < 0) {
        fail("pidfd_open");
    }
    seccomp_notif_sizes sizes{};
    if (listener >= 0 && syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) {
        fail("seccomp sizes");
    }
    std::vector<char> reqBuf(std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    std::vector<char> respBuf(std::max<size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
    int seen = 0;
    bool struck = false;
    for (;;) {
        pollfd fds[2] = {{childFd, POLLIN, 0}, {listener, POLLIN, 0}};
        if (poll(fds, listener >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("poll");
        }
        if ((fds[0].revents & POLLIN) != 0) {
            int status = 0;
            if (waitpid(child, &status, 0) != child) {
                fail("waitpid");
            }
            endAs(status);
        }
        if (listener < 0 || fds[1].revents == 0) {
            continue;
        }
        if ((fds[1].revents & POLLIN) == 0) {
            close(listener);   // no process left with the filter
            listener = -1;
            continue;
        }
        auto *req = reinterpret_cast<seccomp_notif *>(reqBuf.data());
        memset(reqBuf.data(), 0, reqBuf.size());
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, req) != 0) {
            continue;   // the caller is gone
        }
        auto *resp = reinterpret_cast<seccomp_notif_resp *>(respBuf.data());
        memset(respBuf.data(), 0, respBuf.size());
        resp->id = req->id;
        resp->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        if (!struck && static_cast<pid_t>(req->pid) == run) {
            const std::string target = targetOf(*rule->call, *req);
            if (ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &req->id) == 0 && std::regex_match(target, rule->target) &&
                ++seen == rule->nth) {
                struck = true;
                FILE *report = fopen(rule->report.c_str(), "we");
                if (report == nullptr || fprintf(report, "%s %s %d\n", rule->call->name, target.c_str(), seen) < 0 ||
                    fclose(report) != 0) {
                    fail(rule->report.c_str());
                }
                if (rule->error == 0) {
                    kill(run, SIGKILL);
                } else {
                    resp->flags = 0;
                    resp->error = -rule->error;
                }
            }
        }
        ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, resp);   // fails only for a caller that is gone
    }
}

}  // namespace

int main(int argc, char **argv)
{
    int dash = 1;
    while (dash < argc && strcmp(argv[dash], "--") != 0) {
        ++dash;
    }
    if (dash + 1 >= argc) {
        fprintf(stderr, "usage: call_striker [NAME PATTERN NTH ERRNO|kill REPORT] -- COMMAND...\n");
        return kFailed;
    }
    if (const char *sock = getenv(kSocketVariable)) {
        const int fd = atoi(sock);
        unsetenv(kSocketVariable);
        runProgram(fd, argv + dash + 1);
    }
    if (dash == 1) {
        serve(nullptr, argv + dash + 1);
    }
    if (dash != 6) {
        fprintf(stderr, "call_striker: a call is NAME PATTERN NTH ERRNO|kill REPORT\n");
        return kFailed;
    }
    Rule rule;
    for (const Call &c : kCalls) {
        rule.call = strcmp(c.name, argv[1]) == 0 ? &c : rule.call;
    }
    rule.target = std::regex(argv[2]);
    rule.nth = atoi(argv[3]);
    rule.error = strcmp(argv[4], "kill") == 0 ? 0 : errnoOf(argv[4]);
    rule.report = argv[5];
    if (rule.call == nullptr || rule.nth < 1 || rule.error < 0) {
        fprintf(stderr, "call_striker: no such call, number or error: %s %s %s\n", argv[1], argv[3], argv[4]);
        return kFailed;
    }
    serve(&rule, argv + dash + 1);
}
