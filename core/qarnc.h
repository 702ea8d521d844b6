// Core library: the records, flags, error numbers and functions that the
// rest of the system shares.  Failing functions record what went wrong in
// the calling thread's ErrorRecord and return -1, 0 or NULL; callers log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// ---------------------------------------------------------------------------
// Error record and error log
// ---------------------------------------------------------------------------

enum VelmErr : int {
    VelmErrNone = 0x0000,
    VelmErrBufferTooSmall = 0x0100,
    VelmErrOutOfMemory = 0x0200,
    VelmErrLockBusy = 0x0400,
    VelmErrUnlockFailed = 0x0500,
    VelmErrNoSuchFile = 0x0700,
    VelmErrAlreadyExists = 0x0800,
    VelmErrOpenFailed = 0x0900,
    VelmErrReadFailed = 0x0A00,
    VelmErrWriteFailed = 0x0B00,
    VelmErrBadParameter = 0x0D00,
    VelmErrKeyNotFound = 0x2000,
    VelmErrSectionNotFound = 0x2200,
    VelmErrSeekFailed = 0x2600,
    VelmErrStatFailed = 0x2700,
    VelmErrRenameFailed = 0x2800,
    VelmErrOperationFailed = 0x2A00,
    VelmErrParseFailed = 0x2B00,
    VelmErrNotSupported = 0x2D00,
    VelmErrEmptyPath = 0x3100,
    VelmErrBadSamplePos = 0x3200,
    VelmErrChecksumMismatch = 0x3800,
    VelmErrMkdirFailed = 0x3C00,
    VelmErrBadFormat = 0x4000,
    VelmErrDeviceIoctl = 0x6C00,
    VelmErrUnicode = 0x8000,
    VelmErrSystemCall = 0x8100,
    VelmErrVolumeInfo = 0x8300,
    VelmErrForkFailed = 0x9700,
    VelmErrNotDirectory = 0xA100,
    VelmErrJoinTooLong = 0xBF00,
    VelmErrUnknownInterface = 0xD900,
    VelmErrCloseFailed = 0xE300,
    VelmErrBadVolumeTable = 0xF100,
};

// One per thread, zero at thread start; overwritten by every failure and
// never reset by a success.  `file` points at a string of static lifetime.
struct ErrorRecord {
    int code;
    const char *file;
    int line;
};

void QARNCErrSet(int code, const char *file, int line);
int QARNCErrGet();
const char *QARNCErrGetFile();
int QARNCErrGetLine();

// Appends `text` and a newline to the file at `path`, flushed and synced.
int QARNCErrorLogSet(const char *path, const char *text);

// Records `code` with the name of the source file (not its build path) and
// the line of the failure site.
#define QARNC_ERR(code) QARNCErrSet((code), __FILE_NAME__, __LINE__)

// The prefix and suffix with which callers log a failure of a library call:
//   syslog(LOG_ERR, "%s:%d text" QARNC_ERR_FMT, __FILE_NAME__, __LINE__, ..., QARNC_ERR_ARGS);
#define QARNC_ERR_FMT " [0x%04X %s:%d]"
#define QARNC_ERR_ARGS QARNCErrGet(), QARNCErrGetFile(), QARNCErrGetLine()

// ---------------------------------------------------------------------------
// String list (SzList)
// ---------------------------------------------------------------------------

// (end: String list (SzList))

// ---------------------------------------------------------------------------
// Strings and Unicode
// ---------------------------------------------------------------------------

// (end: Strings and Unicode)

// ---------------------------------------------------------------------------
// Key/value files
// ---------------------------------------------------------------------------

// (end: Key/value files)

// ---------------------------------------------------------------------------
// String hash (SzHash)
// ---------------------------------------------------------------------------

// (end: String hash (SzHash))

// ---------------------------------------------------------------------------
// Sections and key sets of key/value files
// ---------------------------------------------------------------------------

// (end: Sections and key sets of key/value files)

// ---------------------------------------------------------------------------
// File and directory tests, listing and touch
// ---------------------------------------------------------------------------

// (end: File and directory tests, listing and touch)

// ---------------------------------------------------------------------------
// System feature switches
// ---------------------------------------------------------------------------

// (end: System feature switches)

// ---------------------------------------------------------------------------
// Lock files
// ---------------------------------------------------------------------------

// Advisory flock locks on the shared lock files under "/run/velmsdk/lock".
// The bits of a FileLockId word name the locks; the low four bits of a
// request carry the flock operation (LOCK_SH 1, LOCK_EX 2, LOCK_NB 4).
// The table is per thread: two threads of one process exclude each other
// like two processes do.  Locks nest within a thread by reference count.

#include <cstdio>

enum FileLockId : uint32_t {
    LockVelminfo = 0x800,
    LockPw = 0x10,
    LockGr = 0x20,
    LockRc = 0x80,
    LockHost = 0x100,
    LockSmb = 0x40,
    LockExports = 0x200,
    LockNw = 0x400,
    LockApple = 0x1000,
    LockSnmp = 0x2000,
    LockWin = 0x4000,
    LockTapebkp = 0x8000,
    LockConnect = 0x10000,
    LockUsbidmap = 0x20000,
    LockDuseruid = 0x40000,
    LockDusergid = 0x80000,
    LockFstab = 0x100000,
    LockHotswap = 0x200000,
    LockSpace = 0x400000,
    LockTtys1 = 0x800000,
    LockSrvmgr = 0x1000000,
    LockVelmmount = 0x2000000,
    LockLunbkptask = 0x4000000,
    LockLunbkpEnv = 0x8000000,
    LockPkg = 0x10000000,
    LockFtpCurrlog = 0x20000000,
    LockSshdRefernce = 0x40000000,
    LockSftpCurrlog = 0x80000000,
};

// The low bits of a QARNCFileLock request that carry the flock operation.
#define QARNC_FILE_LOCK_OP_MASK 0xFu

#define QARNC_FILE_LOCK_DIR "/run/velmsdk/lock"

// One lock file.  `stream` is open while this thread holds the lock;
// `operation` is the flock operation of the first successful flock.
struct FileLockSlot {
    FILE *stream;
    const char *path;
    uint32_t bit;
    int refCount;
    int operation;
};

enum { FileLockCount = 28 };

// The lock files in the order in which they are taken, then an end slot
// {no stream, "", bit 0}.
struct FileLockTable {
    FileLockSlot slot[FileLockCount + 1];
};

FileLockTable *QARNCFileLockTableGet();
// Creates every lock file that is not a regular file yet (mode 0444).
int QARNCFileLockCheckDir();
// Takes all locks named in `lockBits` or none, with the flock operation of
// its low four bits.  timeoutSec -1: no limit; 0: one try; otherwise tries
// every 50 ms for that many seconds.
int QARNCFileLock(uint32_t lockBits, int timeoutSec);
// Drops one reference of each named lock that this thread holds.
int QARNCFileUnlock(uint32_t lockBits);
// Closes every open lock stream of this thread and zeroes the counts,
// without unlocking (a forked child forgets its parent's locks this way).
int QARNCFileLockTableCloseAll();
// Locks any one file by path (created 0644 when missing); 1 when locked, 0
// on failure.  *fd holds the descriptor on every path after the open, also
// on failure; the caller closes it (QARNCFileUnlockByFile or close).
int QARNCFileLockTimeByFile(const char *path, int exclusive, int timeoutSec, int *fd);
int QARNCFileUnlockByFile(int fd);

// (end: Lock files)

// ---------------------------------------------------------------------------
// Credential switch
// ---------------------------------------------------------------------------

// Switching a root process to the identity of a user: supplementary groups,
// then group and user ids.  Permanent (keepSaved false: real, effective and
// saved ids) or effective-only (keepSaved true: root can be regained).
// Failures are logged at LOG_AUTH|LOG_ERR; the error record is not used.

struct passwd;

bool InitGroupsOf(const char *name, gid_t gid);
bool SetEffectiveIds(uid_t uid, gid_t gid);
bool IsEffectiveSwitchGroup(uid_t uid, gid_t gid);
bool ResetCredentialsImpl(bool keepSaved, const struct passwd *entry);
bool ResetCredentialsByNameImpl(const char *name, bool keepSaved);
// Switches to the owner of the file at path (stat when follow, else lstat),
// with the owner's primary group from the user database.
bool ResetCredentialsByExecutableImpl(const char *path, bool follow);
// The guarded forms first regain effective root and refuse when they cannot.
bool ResetCredentials(bool keepSaved, const struct passwd *entry);
bool ResetCredentialsByName(const char *name, bool keepSaved);
bool ResetCredentialsByExecutable(const char *path, bool follow);

#include <string>

bool ResetCredentialsByNameImplStr(const std::string &name, bool keepSaved);
bool ResetCredentialsByExecutableImplStr(const std::string &path, bool follow);
bool ResetCredentialsByNameStr(const std::string &name, bool keepSaved);
bool ResetCredentialsByExecutableStr(const std::string &path, bool follow);

// (end: Credential switch)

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
};

// The flags of QARNCExec and most direct callers.
constexpr int ExecDefaultFlags = ForkStdioNull | ForkCloseLockFiles | ForkKeepPathOnly | ForkChdirRoot |
                                 ForkSetsid | ForkResetPriority;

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
// QARNCExecl with ExecDefaultFlags; unneeded arguments are NULL.
int QARNCExec(const char *path, const char *arg1, const char *arg2, const char *arg3, const char *arg4);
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

// (end: Process queries and interrupted-call retries)

// ---------------------------------------------------------------------------
// Directory checksum verification
// ---------------------------------------------------------------------------

// (end: Directory checksum verification)
