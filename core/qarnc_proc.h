// Running commands (fork flags, exec, popen) and process queries with
// interrupted-call retries, of the core library.  The sources of the libraries
// that implement or use the topic include it; qarnc.h, with every topic, is for
// the tests and the fuzz harnesses.
#pragma once

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

// ---------------------------------------------------------------------------
// Running commands
// ---------------------------------------------------------------------------

// Running programs without a shell.  The fork step prepares the child
// according to a ProcForkFlags word; the bits act in the child in this
// order: priority, environment, lock files, standard streams, descriptors,
// detach, session, directory.

enum ProcForkFlags : int {
    ForkStdioNull = 0x01,        // standard input, output and error on "/dev/null"
    ForkCloseLockFiles = 0x02,   // close the lock files of the lock table
    ForkCloseAllFds = 0x04,      // the lock files and every descriptor from 3 up
    ForkKeepPathOnly = 0x08,     // environment cleared except PATH
    ForkChdirRoot = 0x10,        // working directory "/"
    ForkSetsid = 0x20,           // a new session
    ForkDetach = 0x40,           // double fork; the caller waits only for the middle child
    ForkResetPriority = 0x80,    // nice value 0
    ExecAsFileOwner = 0x100,     // (QARNCExecl) permanently switch to the executable's owner before exec
    ForkKeepHeldFd = 0x200,      // the descriptor named by QARNCProcHeldFdSet stays open across the exec
    ForkChdirChildDir = 0x400,   // working directory: the one named by QARNCProcChildDirSet (over ForkChdirRoot)
};

// The one descriptor that the children started with ForkKeepHeldFd keep
// across their exec (a lock that must outlive the caller while they work);
// every other child, and every child of a process that set none (-1),
// starts without it when it is close-on-exec.  Returns the one it replaces.
int QARNCProcHeldFdSet(int fd);
int QARNCProcHeldFdGet();
// The directory, by an open descriptor, in which the children started with
// ForkChdirChildDir (or the popen mode letter 'd') run: a child works in a
// directory without its caller ever leaving its own.  -1: none (such a
// child then stays where its caller is).  Returns the one it replaces.
int QARNCProcChildDirSet(int fd);
int QARNCProcChildDirGet();
// The children's directory for a scope: fd while the holder lasts, the one
// it replaced again when it goes, on every way out of the scope.
//   QARNCProcChildDirScope in(folder);
//   rc = QARNCExecl("/bin/cp", ExecWriterFlags | ForkChdirChildDir, ...);
class QARNCProcChildDirScope {
public:
    explicit QARNCProcChildDirScope(int fd) : previous_(QARNCProcChildDirSet(fd)) {}
    QARNCProcChildDirScope(const QARNCProcChildDirScope &) = delete;
    QARNCProcChildDirScope &operator=(const QARNCProcChildDirScope &) = delete;
    ~QARNCProcChildDirScope() { QARNCProcChildDirSet(previous_); }

private:
    int previous_;
};

// The flags of QARNCExec and most direct callers.
constexpr int ExecDefaultFlags = ForkStdioNull | ForkCloseLockFiles | ForkKeepPathOnly | ForkChdirRoot |
                                 ForkSetsid | ForkResetPriority;
// ExecDefaultFlags for a child that keeps the caller's working directory:
// commands whose operands are named relative to it.
constexpr int ExecInPlaceFlags = ExecDefaultFlags & ~ForkChdirRoot;

// Mode letters of the popen functions, in any order: exactly one of 'r'
// (read the child's standard output) and 'w' (write its standard input);
// with 'r', 'E' carries standard error instead and 'B' both; 'e' keeps the
// caller's end close-on-exec; 'p' runs the child with the credentials of the
// executable's owner.
enum PopenMode : char {
    PopenRead = 'r',
    PopenWrite = 'w',
    PopenStderrOnly = 'E',
    PopenStdoutStderr = 'B',
    PopenCloexec = 'e',
    PopenFileOwner = 'p',
    PopenChildDir = 'd',   // the child runs in the directory of QARNCProcChildDirSet
};

// One open stream of the popen functions, in the process-wide list.
struct PopenRecord {
    FILE *stream;
    int pid;
    PopenRecord *next;
};

// Runs path with the arguments up to the first NULL and waits: the exit
// status 0-255 (255 when the program could not be run), 0 with ForkDetach
// once the middle child is gone, -1 with 0x2A00 when the child was not
// started, cannot be waited for or was ended by a signal.
int QARNCExecl(const char *path, int flags, ...);
// QARNCExecl of the open program file fd (execveat with AT_EMPTY_PATH),
// with argv0 as the program's argument 0: what runs is that file, whatever
// stands at its name.  A script run through its "#!" line keeps fd open
// across the exec (its interpreter reads "/dev/fd/N"), an ELF program does
// not.  ExecAsFileOwner and ForkCloseAllFds are refused (-1 with 0x0D00).
int QARNCExeclFd(int fd, const char *argv0, int flags, ...);
// QARNCExecl with ExecDefaultFlags; unneeded arguments are NULL.
int QARNCExec(const char *path, const char *arg1, const char *arg2, const char *arg3, const char *arg4);
// QARNCExecl with the program's standard input on the open descriptor in,
// read from where it stands (its standard output and error on
// "/dev/null"): a program is given the very file its caller opened and
// judged, never a path to it.  flags as QARNCExecl's, but neither
// ForkDetach, ExecAsFileOwner nor ForkCloseAllFds (0x0D00).  The exit
// status 0-255 (255 when the program could not be run), or -1 with 0x2A00
// as QARNCExecl.
int QARNCExeclFrom(int in, const char *path, int flags, ...);
// Standard streams on "/dev/null"; wait non-zero: the exit status or -1;
// wait zero: started detached, 0 or -1.
int QARNCExecv(const char *path, char *const argv[], int wait);
// Parent: the child's pid (with ForkDetach 1 once the middle child exited
// well, else -1); child: 0; -1 with 0x9700 when fork fails.
int QARNCProcForkFlags(int flags);
// fork with the child's standard streams on "/dev/null".
int QARNCProcFork();
// A stream joined to the program by a pipe; the arguments end with NULL.
FILE *QARNCPopen(const char *path, const char *mode, ...);
FILE *QARNCPopenArgv(const char *path, const char *mode, char *const argv[]);
// Closes a stream of the popen functions and waits for its child: the raw
// wait status, or -1.
int QARNCPclose(FILE *stream);

// (end: Running commands)

// ---------------------------------------------------------------------------
// Process queries and interrupted-call retries
// ---------------------------------------------------------------------------

// 1 when a process with this pid exists (also one of another user).
int QARNCProcIsPidAlive(pid_t pid);
// The number a pid file begins with; -1 when it cannot be opened, 0 when it
// holds no number.
int QARNCProcPidFileRead(const char *path);
// Sends signo to the process of the pid file; 0 or -1.
int QARNCProcSignalByPidFile(const char *path, int signo);
int QARNCProcIsAliveByPidFile(const char *path);
// 1 unless the process's cgroup says it runs in a container (or cannot be read).
int QARNCProcIsOutsideContainer(pid_t pid);
// fgets, read and write, retried while a signal interrupts them (three tries);
// errno is left as it was on entry.
char *QARNCProcFgets(char *buf, int size, FILE *stream);
ssize_t QARNCProcRead(int fd, void *buf, size_t len);
ssize_t QARNCProcWrite(int fd, const void *buf, size_t len);
// Sleeps us microseconds to a deadline on the monotonic clock, so that no
// number of signals stretches the wait.  After each signal that interrupts
// it, stop (when given) may end the wait at once: 1; otherwise 0 once the
// time is up.  errno is left as it was on entry.
int QARNCProcSleepUs(long long us, bool (*stop)());
// Processes whose command line (or, failing that, stat line) contains name;
// on the host, processes inside containers are left out.  Without pids: 1 at
// the first one found, else 0.  With pids: stores up to capacity pids and
// returns how many.  -1 on failure.
int QARNCProcPs(const char *name, int *pids, int capacity);
// 1 when QARNCProcPs finds a process of that name.
int QARNCProcIsProcAlive(const char *name);

// (end: Process queries and interrupted-call retries)
