// Private helpers of the command runners: waiting for children, argument
// vectors, the child's descriptors, and the list of open popen streams.
#pragma once

#include "qarnc.h"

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
int runProgram(const char *path, char *const argv[], int flags);

// In a child: standard input, output and error on "/dev/null" (left as they
// are when it cannot be opened).
void stdioToDevNull();
// In a child: closes every descriptor from `lowest` up.
void closeDescriptorsFrom(int lowest);

// The process-wide list of open popen streams, newest first, and its spin
// lock (released in every forked child by a fork handler).
extern PopenRecord *gPopenList;
void popenListLock();
void popenListUnlock();

}  // namespace qarnc_proc
