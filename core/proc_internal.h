// Private helpers of the command runners: waiting for children, argument
// vectors, the child's descriptors, and the list of open popen streams.
#pragma once

#include "qarnc_lock.h"
#include "qarnc_proc.h"

#include <csignal>
#include <cstdarg>
#include <sys/types.h>

namespace qarnc_proc {

// The exit status of a child that could not run its program.
constexpr int kExecFailedStatus = 255;
constexpr int kPopenExecFailedStatus = 127;

// Keeps SIGCHLD at its default disposition (no SA_NOCLDWAIT, not ignored)
// while the library waits for a child of its own, so that the kernel does
// not reap it first and no handler of the caller takes its status; the
// caller's action is put back when the scope ends.
class ChildWaitScope {
public:
    ChildWaitScope();
    ~ChildWaitScope();
    ChildWaitScope(const ChildWaitScope &) = delete;
    ChildWaitScope &operator=(const ChildWaitScope &) = delete;

private:
    struct sigaction saved_;
    bool changed_;
};

// waitpid(pid, status, 0), retried while a signal interrupts it.
pid_t waitChild(pid_t pid, int *status);

// A NULL-ended vector of path and the arguments of ap up to the first NULL,
// allocated with calloc (free it with free); NULL when out of memory.
char **argvFromList(const char *path, va_list ap);

// Runs path with argv in a child prepared by QARNCProcForkFlags(flags) and
// waits: the exit status, 0 once a detached start is done, -1 when the
// child was not started, cannot be waited for or was ended by a signal.
// With input (a descriptor above 2, flags of kSpawnFlags only, without
// ForkCloseAllFds) the child's standard input is that descriptor and its
// standard output and error "/dev/null".  With execFd, the program is that
// open file instead (execveat with AT_EMPTY_PATH; path is only argv[0]'s).
struct RunFrom {
    int input = -1;
    int execFd = -1;
};
int runProgram(const char *path, char *const argv[], int flags, RunFrom from = {});

// runProgram of path (or from.execFd) with path and the arguments of ap up
// to the first NULL as argv: its result, with *err 0, or -1 with *err the
// error code for the caller to set (0x0200 out of memory, 0x2A00 otherwise).
int runListed(const char *path, va_list ap, int flags, RunFrom from, int *err);

// What a child started by spawnChild does between its start and the exec,
// in the order of the fork step: priority, lock files, standard streams,
// descriptors, session, directory; then a popen child's pipe, "/dev/null"
// on its other standard streams and the other popen streams closed.  The
// environment is the one given.  Exec failing ends the child with
// failStatus.
struct SpawnPlan {
    const char *path = nullptr;
    char *const *argv = nullptr;
    char *const *envp = nullptr;
    int flags = 0;   // ForkResetPriority, ForkCloseLockFiles, ForkStdioNull, ForkCloseAllFds, ForkSetsid, ForkChdirRoot
    int lockFds[FileLockCount] = {};
    int lockFdCount = 0;
    int pipeFd = -1;   // a popen child's end of the pipe
    bool pipeOnStdin = false;
    bool pipeOnStdout = false;
    bool pipeOnStderr = false;
    const int *popenFds = nullptr;   // the descriptors of the listed popen streams
    size_t popenFdCount = 0;
    int heldFd = -1;   // with ForkKeepHeldFd: kept open across the exec
    int childDir = -1;   // with ForkChdirChildDir: the child's working directory
    int execFd = -1;     // the open program file to run instead of path (execveat)
    int failStatus = kExecFailedStatus;
    int fcntlErrno = 0;   // set by the child when the pipe could not be kept open across the exec
};

// The flags that spawnChild carries out itself; ForkDetach and
// ExecAsFileOwner need the fork step (ForkKeepPathOnly is the caller's
// environment vector).
constexpr int kSpawnFlags = ForkResetPriority | ForkKeepPathOnly | ForkCloseLockFiles | ForkStdioNull |
                            ForkCloseAllFds | ForkSetsid | ForkChdirRoot | ForkKeepHeldFd | ForkChdirChildDir;

// Starts plan.path in a child that shares the caller's memory until it
// execs (clone with CLONE_VM and CLONE_VFORK), so that nothing of the
// caller is copied: for a large program most of the cost of a fork.  The
// child makes only system calls and runs no signal handler of the caller.
// The child's pid, or -1 with errno.
pid_t spawnChild(SpawnPlan &plan);

// In a child: execs the open program file fd (execveat with AT_EMPTY_PATH).
// A script's interpreter reads it through "/dev/fd/N": when the kernel
// cannot hand a close-on-exec descriptor over so, the exec is made again
// with fd kept open.  Returns only when the exec failed.
void execOpenFile(int fd, char *const argv[], char *const envp[]);

// Fills plan.lockFds with the descriptors of this thread's open lock files.
void spawnCollectLockFds(SpawnPlan &plan);

// In a child: standard input, output and error on "/dev/null" (left as they
// are when it cannot be opened).
void stdioToDevNull();
// In a child: closes every descriptor from `lowest` up (but `keep`, when it
// is one of them).
void closeDescriptorsFrom(int lowest, int keep = -1);
// The same by the list in "/proc/self/fd"; false when it cannot be read.
bool closeListedDescriptorsFrom(int lowest, int keep = -1);

// The descriptor of QARNCProcHeldFdSet; -1 when none.
extern int gHeldFd;
extern int gChildDir;

// The process-wide list of open popen streams, newest first, and its spin
// lock (released in every forked child by a fork handler).
extern PopenRecord *gPopenList;
void popenListLock();
void popenListUnlock();

}  // namespace qarnc_proc
