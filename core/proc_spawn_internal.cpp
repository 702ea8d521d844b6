/*
 * Starts a program in a child that shares the caller's memory while the caller stays suspended.
 * spawnChild blocks every signal, maps a small stack and passes a ChildStart naming the SpawnPlan.
 * spawnedChild then sets up descriptors, directory, session and signals with raw system calls and
 * execs. spawnCollectLockFds fills the plan's lock descriptors beforehand, so the child needs no
 * lookup of its own.
 */
#include "proc_internal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// The child runs on memory it shares with the caller, before the sanitizers
// of a test build could make sense of it: no instrumentation there.
#if defined(__clang__)
#define SPAWN_CHILD_CODE __attribute__((no_sanitize("address", "undefined", "coverage"), noinline))
#else
#define SPAWN_CHILD_CODE __attribute__((no_sanitize("address", "undefined"), noinline))
#endif

namespace qarnc_proc {

namespace {

// The kernel's form of a signal action (what rt_sigaction takes).
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

// What the child reads from the caller's frame: the plan, the mask in force before everything was
// blocked, and the descriptor limit fetched beforehand.
struct ChildStart {
    SpawnPlan *plan;
    const sigset_t *callerMask;
    long openMax;
};

// dup2 gives a copy without close-on-exec, but when the pipe already is that stream dup2 would
// change nothing, so its close-on-exec bit is cleared instead and a failure's errno kept in the
// plan.
SPAWN_CHILD_CODE void keepAcrossExec(SpawnPlan *plan, int target)
{
    if (plan->pipeFd == target) {
        if (syscall(SYS_fcntl, target, F_SETFD, 0) != 0) {
            plan->fcntlErrno = errno;
        }
    } else {
        syscall(SYS_dup2, plan->pipeFd, target);
    }
}

// "/dev/null" onto the chosen standard streams (left as they are when it
// cannot be opened).
SPAWN_CHILD_CODE void nullOnto(bool in, bool out, bool err)
{
    long null = syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR);
    if (null < 0) {
        return;
    }
    const bool onto[] = {in, out, err};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (onto[fd]) {
            syscall(SYS_dup2, null, fd);
        }
    }
    // When a standard stream was closed, openat returns it (say 0), and that descriptor then is
    // the stream itself, so it stays open.
    if (null > STDERR_FILENO) {
        syscall(SYS_close, null);
    }
}

SPAWN_CHILD_CODE int spawnedChild(void *arg)
{
    ChildStart *start = static_cast<ChildStart *>(arg);
    SpawnPlan *plan = start->plan;
    // The caller's handlers would run on the caller's memory; exec resets
    // them to the default anyway, and ignored signals stay ignored.
    for (int sig = 1; sig < _NSIG; sig++) {
        KernelSigaction action;
        if (syscall(SYS_rt_sigaction, sig, nullptr, &action, sizeof(unsigned long)) == 0 &&
            action.handler != SIG_DFL && action.handler != SIG_IGN) {
            KernelSigaction dfl = {SIG_DFL, 0, nullptr, 0};
            syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof(unsigned long));
        }
    }
    const int flags = plan->flags;
    if (flags & ForkResetPriority) {
        syscall(SYS_setpriority, PRIO_PROCESS, 0, 0);
    }
    for (int i = 0; i < plan->lockFdCount; i++) {
        syscall(SYS_close, plan->lockFds[i]);
    }
    if (flags & ForkStdioNull) {
        nullOnto(true, true, true);
    }
    const int held = (flags & ForkKeepHeldFd) != 0 ? plan->heldFd : -1;
    if (flags & ForkCloseAllFds) {
        // Closes the ranges around the held descriptor: held 5 closes 3..4 and 6 upward, held 3
        // only 4 upward; if a close_range call fails, each descriptor below openMax but the held
        // one is closed in turn.
        bool ranged = held >= 3 ? (held == 3 || syscall(SYS_close_range, 3U, static_cast<unsigned>(held - 1), 0) == 0) &&
                                      syscall(SYS_close_range, static_cast<unsigned>(held + 1), ~0U, 0) == 0
                                : syscall(SYS_close_range, 3U, ~0U, 0) == 0;
        if (!ranged) {
            for (long fd = 3; fd < start->openMax; fd++) {
                if (fd != held) {
                    syscall(SYS_close, fd);
                }
            }
        }
    }
    if (held >= 0) {
        syscall(SYS_fcntl, held, F_SETFD, 0);
    }
    if (flags & ForkSetsid) {
        syscall(SYS_setsid);
    }
    if ((flags & ForkChdirChildDir) && plan->childDir >= 0) {
        // Not in its directory, the program would act on another one.
        if (syscall(SYS_fchdir, plan->childDir) != 0) {
            syscall(SYS_exit, plan->failStatus);
        }
    } else if (flags & ForkChdirRoot) {
        syscall(SYS_chdir, "/");
    }
    if (plan->pipeFd >= 0) {
        if (plan->pipeOnStdin) {
            keepAcrossExec(plan, STDIN_FILENO);
        }
        if (plan->pipeOnStdout) {
            keepAcrossExec(plan, STDOUT_FILENO);
        }
        if (plan->pipeOnStderr) {
            keepAcrossExec(plan, STDERR_FILENO);
        }
        // Streams the pipe does not take get /dev/null; the popen descriptors are then closed,
        // skipping 0 to 2, which now hold the pipe or /dev/null.
        nullOnto(!plan->pipeOnStdin, !plan->pipeOnStdout, !plan->pipeOnStderr);
        for (size_t i = 0; i < plan->popenFdCount; i++) {
            if (plan->popenFds[i] > STDERR_FILENO) {
                syscall(SYS_close, plan->popenFds[i]);
            }
        }
    }
    // Restores the mask spawnChild saved, so the program starts with the caller's blocked signals
    // rather than all of them.
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, start->callerMask, nullptr, sizeof(unsigned long));
    if (plan->execFd >= 0) {
        execOpenFile(plan->execFd, plan->argv, plan->envp);
    } else {
        syscall(SYS_execve, plan->path, plan->argv, plan->envp);
    }
    // Reached only when exec failed; the caller sees failStatus in place of the program's status.
    syscall(SYS_exit, plan->failStatus);
    return 0;
}

}  // namespace

SPAWN_CHILD_CODE void execOpenFile(int fd, char *const argv[], char *const envp[])
{
    // With AT_EMPTY_PATH the open file itself is run; ENOENT here can mean a script whose
    // close-on-exec descriptor the interpreter could not reach after exec, so the bit is cleared
    // and exec tried once more.
    if (syscall(SYS_execveat, fd, "", argv, envp, AT_EMPTY_PATH) != 0 && errno == ENOENT &&
        syscall(SYS_fcntl, fd, F_SETFD, 0) == 0) {
        syscall(SYS_execveat, fd, "", argv, envp, AT_EMPTY_PATH);
    }
}

void spawnCollectLockFds(SpawnPlan &plan)
{
    plan.lockFdCount = 0;
    // The table ends at a slot whose bit is 0; empty slots are skipped, and at most FileLockCount
    // descriptors are kept.
    for (FileLockSlot *slot = QARNCFileLockTableGet()->slot; slot->bit != 0; ++slot) {
        if (slot->stream != nullptr && plan.lockFdCount < FileLockCount) {
            plan.lockFds[plan.lockFdCount++] = fileno(slot->stream);
        }
    }
}

pid_t spawnChild(SpawnPlan &plan)
{
    const long openMax = (plan.flags & ForkCloseAllFds) != 0 ? sysconf(_SC_OPEN_MAX) : 0;
    // Only a few frames of system calls run on it.
    constexpr size_t kStackSize = size_t{64} * 1024;
    void *stack = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        return -1;
    }
    sigset_t all;
    sigset_t callerMask;
    sigfillset(&all);
    // Everything stays blocked until the child has reset the caller's handlers, so none runs on
    // the shared memory meanwhile; callerMask is restored on both sides.
    pthread_sigmask(SIG_BLOCK, &all, &callerMask);
    ChildStart start{&plan, &callerMask, openMax};
    // The caller waits here until the child has exec'd or ended.
    pid_t pid = clone(spawnedChild, static_cast<char *>(stack) + kStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    int err = errno;
    pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
    // The stack can go because CLONE_VFORK returns only once the child no longer runs on it;
    // clone's errno is kept across the restore and unmap.
    munmap(stack, kStackSize);
    errno = err;
    return pid;
}

}  // namespace qarnc_proc
