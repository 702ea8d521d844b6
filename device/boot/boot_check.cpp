// The check of boot partition 2's filesystem before anything is written to
// it: the partition is ext2 without a journal (or vfat), so a cut in the
// middle of a write, a media fault or another program's write can leave
// blocks claimed twice or inodes lost, and the kernel's driver then frees
// what is still in use.  The checker runs on the unmounted device under the
// install lock, so that nothing mounts it meanwhile, and under a time limit:
// a checker on a failing disk can sleep in the kernel, and nothing of the
// appliance may wait for it without a bound.
#include "boot.h"
#include "qarnc_fd.h"
#include "qarnc_proc.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Fs { Unknown, Ext2, Vfat };

// After the kill at the limit: how long the checker's end is waited for
// before the check gives up on reaping it (a process asleep in the kernel
// ends only when its I/O does).
constexpr long kReapMs = 5000;

bool readWhole(int fd, unsigned char *buf, size_t size, off_t at)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, buf + got, size - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

bool ext2Magic(const unsigned char *superblock)
{
    return superblock[56] == 0x53 && superblock[57] == 0xEF;
}

// ext2's first backup superblock, at the start of block group 1, for each
// block size that mke2fs makes (8 x block size blocks a group; with 1 KiB
// blocks the groups begin at block 1).  Its own block size must be the one
// it was found for.
bool ext2BackupSuperblock(int fd)
{
    for (unsigned log = 0; log <= 2; ++log) {
        const off_t blockSize = off_t{1024} << log;
        const off_t at = (blockSize * 8 + (log == 0 ? 1 : 0)) * blockSize;
        unsigned char sb[64];
        if (readWhole(fd, sb, sizeof(sb), at) && ext2Magic(sb) &&
            (sb[24] | sb[25] << 8 | sb[26] << 16 | static_cast<unsigned>(sb[27]) << 24) == log) {
            return true;
        }
    }
    return false;
}

// The filesystem by its superblock: ext2's magic at 1080 (or in its first
// backup superblock, from which e2fsck repairs a lost primary one), a FAT
// boot sector's signature with its type text.
Fs filesystemOf(const char *device)
{
    QARNCFd fd(open(device, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return Fs::Unknown;
    }
    unsigned char block[2048];
    if (!readWhole(fd.get(), block, sizeof(block), 0)) {
        return Fs::Unknown;
    }
    if (ext2Magic(block + 1024)) {
        return Fs::Ext2;
    }
    if (block[510] == 0x55 && block[511] == 0xAA &&
        (memcmp(block + 54, "FAT", 3) == 0 || memcmp(block + 82, "FAT32", 5) == 0)) {
        return Fs::Vfat;
    }
    // A primary superblock gone (zeroed, torn) still leaves ext2's first backup.
    return ext2BackupSuperblock(fd.get()) ? Fs::Ext2 : Fs::Unknown;
}

long long nowMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Waits until fd is readable or the deadline passes: true when readable.
// A signal that interrupts the wait does not end it (a stop the caller
// notes is acted on after the check).
bool readableBy(int fd, long long deadline)
{
    for (;;) {
        long long left = deadline - nowMs();
        if (left <= 0) {
            return false;
        }
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left < INT_MAX ? left : INT_MAX));
        if (r > 0) {
            return true;
        }
        if (r < 0 && errno != EINTR) {
            // No poll: a short sleep and the caller looks again.
            struct timespec pause = {0, 10L * 1000 * 1000};
            nanosleep(&pause, nullptr);
            return false;
        }
    }
}

// The child's end by its pidfd, or without one (a kernel before pidfds, a
// poll that fails) by looking at it every few milliseconds: true once it
// has ended (not yet reaped), false when the deadline passed first.
bool endedBy(pid_t pid, int pidfd, long long deadline)
{
    for (long pauseMs = 1;; pauseMs = pauseMs < 32 ? pauseMs * 2 : pauseMs) {
        if (pidfd >= 0 && readableBy(pidfd, deadline)) {
            return true;
        }
        siginfo_t info = {};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            return true;
        }
        if (nowMs() >= deadline) {
            return false;
        }
        if (pidfd < 0) {
            struct timespec pause = {0, pauseMs * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
}

struct Start {
    const char *path;
    char *const *argv;
    char *const *envp;
    int flags;
    pid_t parent;
    int heldFd;
    int errorFd;   // the write end of the pipe that reports a failed exec
};

// In the child: the errno of a step that failed, for the caller to read.
[[noreturn]] void startFailed(int errorFd)
{
    int error = errno;
    while (write(errorFd, &error, sizeof(error)) < 0 && errno == EINTR) {
    }
    _exit(127);
}

// In the child, between fork and exec: only system calls.
[[noreturn]] void checkerChild(const Start &s)
{
    // Killed with the caller, whenever it ends: the checker writes the
    // partition and may keep the caller's lock, and must hold neither once
    // the caller is gone.  A caller that ended before the setting took
    // effect is seen as a changed parent.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        startFailed(s.errorFd);
    }
    if (getppid() != s.parent) {
        _exit(127);
    }
    if (setsid() < 0) {
        startFailed(s.errorFd);
    }
    if (s.flags & ForkResetPriority) {
        setpriority(PRIO_PROCESS, 0, 0);
    }
    {
        // An exec or an _exit ends the child: the holder closes its own
        // descriptor here, never one of the three it became.
        QARNCFd null(open("/dev/null", O_RDWR));
        if (null) {
            dup2(null.get(), STDIN_FILENO);
            dup2(null.get(), STDOUT_FILENO);
            dup2(null.get(), STDERR_FILENO);
            if (null.get() <= STDERR_FILENO) {
                null.release();
            }
        }
    }
    // Every other descriptor closes at the exec, the report pipe's too.
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < 1024; ++fd) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    if ((s.flags & ForkKeepHeldFd) && s.heldFd > STDERR_FILENO) {
        fcntl(s.heldFd, F_SETFD, 0);
    }
    if ((s.flags & ForkChdirRoot) && chdir("/") != 0) {
        // Stays where it was; the checker's paths are absolute.
    }
    execve(s.path, s.argv, s.envp);
    // ENOENT also when the checker is there but its interpreter is not:
    // only a checker that is not there itself counts as not there.
    if (errno == ENOENT && access(s.path, F_OK) == 0) {
        errno = ENOEXEC;
    }
    startFailed(s.errorFd);
}

// The checker's end, reaped here: once it has ended (ended), or at the
// limit, when it may still be asleep where no signal reaches it.
void reap(pid_t pid, bool ended, bool timedOut, VELMBootCheckResult &r)
{
    int status = 0;
    pid_t got;
    while ((got = waitpid(pid, &status, ended ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        r.end = VELMBootCheckTimedOut;   // reaped, or asleep where no signal reaches it
    } else if (got != pid) {
        r.end = VELMBootCheckLost;
        r.error = got < 0 ? errno : ECHILD;
    } else if (WIFEXITED(status)) {
        r.end = VELMBootCheckExited;
        r.status = WEXITSTATUS(status);
    } else {
        r.end = VELMBootCheckSignalled;
        r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
}

// Runs the checker with its option on the device, bounded by limitMs.
void runChecker(const char *checker, const char *option, const char *device, int flags, long limitMs,
                VELMBootCheckResult &r)
{
    char *argv[] = {const_cast<char *>(checker), const_cast<char *>(option), const_cast<char *>(device), nullptr};
    char path[1024];
    const char *inherited = getenv("PATH");
    snprintf(path, sizeof(path), "PATH=%s", inherited != nullptr ? inherited : "/usr/sbin:/usr/bin:/sbin:/bin");
    char *pathOnly[] = {path, nullptr};
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        r.end = VELMBootCheckNotStarted;
        r.error = errno;
        return;
    }
    QARNCFd report(ends[0]);
    QARNCFd reportEnd(ends[1]);
    const long long deadline = nowMs() + (limitMs > 0 ? limitMs : 0);
    const Start start = {checker, argv, (flags & ForkKeepPathOnly) ? pathOnly : environ,
                         flags,   getpid(), QARNCProcHeldFdGet(), reportEnd.get()};
    fflush(nullptr);  // NOLINT(cert-err33-c) keeps buffers from being written twice
    pid_t pid = fork();
    if (pid == 0) {
        checkerChild(start);
    }
    int forkError = errno;
    // Only the child's copy of the write end stays: the read sees the end
    // of the pipe at its exec.
    reportEnd.reset();
    if (pid < 0) {
        r.end = VELMBootCheckNotStarted;
        r.error = forkError;
        return;
    }
    QARNCFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    // The start's own answer: the pipe closes at the exec, or carries the
    // errno of the step that failed.
    int startError = 0;
    ssize_t n = -1;
    if (readableBy(report.get(), deadline)) {
        while ((n = read(report.get(), &startError, sizeof(startError))) < 0 && errno == EINTR) {
        }
    }
    report.reset();
    if (n == static_cast<ssize_t>(sizeof(startError))) {
        reap(pid, endedBy(pid, pidfd.get(), nowMs() + kReapMs), false, r);
        r.end = startError == ENOENT ? VELMBootCheckAbsent : VELMBootCheckNotStarted;
        r.error = startError;
    } else {
        const bool ended = endedBy(pid, pidfd.get(), deadline);
        // What the checker left running in its group goes with it, while
        // its ended process still holds the group's id; at the limit the
        // whole group goes.
        kill(-pid, SIGKILL);
        if (ended) {
            reap(pid, true, false, r);
        } else {
            kill(pid, SIGKILL);
            reap(pid, endedBy(pid, pidfd.get(), nowMs() + kReapMs), true, r);
        }
    }
}

}  // namespace

VELMBootCheckResult VELMBootPartitionCheck(int forkFlags, long limitMs)
{
    VELMBootCheckResult r;
    const char *device = VELMBootPartitionDevice(2);
    if (!VELMBootLock()) {
        r.end = VELMBootCheckBusy;
        r.error = errno;
        return r;
    }
    if (VELMBootIsMounted(VELM_BOOT_MOUNT_POINT) != 0) {
        r.end = VELMBootCheckBusy;
        r.error = EBUSY;
    } else {
        Fs fs = filesystemOf(device);
        const char *checker = fs == Fs::Ext2 ? "/sbin/e2fsck" : "/sbin/fsck.vfat";
        const char *option = fs == Fs::Ext2 ? "-fy" : "-a";
        snprintf(r.checker, sizeof(r.checker), "%s", checker);
        snprintf(r.command, sizeof(r.command), "%s %s %s", strrchr(checker, '/') + 1, option, device);
        if (fs == Fs::Unknown) {
            r.end = VELMBootCheckNoFilesystem;
        } else {
            runChecker(checker, option, device, forkFlags, limitMs, r);
        }
    }
    VELMBootUnlock();
    return r;
}
