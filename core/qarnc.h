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

// Bits of the directory listing and of the text test.
enum FileMatchFlags : int {
    MatchPrefix = 0x02,        // the text begins with the pattern
    MatchSuffix = 0x04,        // the text ends with it (before its last newline)
    EnumDirs = 0x40,           // list directories
    EnumFiles = 0x80,          // list regular files
    MatchIgnoreCase = 0x400,   // compare the upper-cased forms
};

// 1 when path is a regular file (a link to one counts), else 0.
int QARNCFileIsRegular(const char *path);
// 1 when the absolute path (not "/") is a directory, 0 otherwise.
int QARNCFileCheckDir(const char *path);
// 0 when path is a regular file or was created empty (never through a
// link), -1 otherwise.
int QARNCFileTouch(const char *path);
// 1 when path is a regular file owned by root and not a link: the only kind
// of marker file under /tmp whose existence is believed.
int QARNCFileIsTrustedMarker(const char *path);

// (end: File and directory tests, listing and touch)

// ---------------------------------------------------------------------------
// System feature switches
// ---------------------------------------------------------------------------

// Sets the serial line of fd to 9600 baud, 8N1, no flow control, raw input;
// 0, or -1 for a negative descriptor.
int QARNCSerialLineSetup(int fd);

// (end: System feature switches)

// ---------------------------------------------------------------------------
// Lock files
// ---------------------------------------------------------------------------

// (end: Lock files)

// ---------------------------------------------------------------------------
// Credential switch
// ---------------------------------------------------------------------------

// (end: Credential switch)

// ---------------------------------------------------------------------------
// Running commands
// ---------------------------------------------------------------------------

// (end: Running commands)

// ---------------------------------------------------------------------------
// Process queries and interrupted-call retries
// ---------------------------------------------------------------------------

#include <cstdio>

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

// (end: Process queries and interrupted-call retries)

// ---------------------------------------------------------------------------
// Directory checksum verification
// ---------------------------------------------------------------------------

// The 4-byte sample of a file for its checksum line.  *position is -1 to
// take a random offset (the writer) or the stored position, which is the
// offset plus the size (the reader).  Gives the size, the offset used and
// the sum; devices, FIFOs and empty files give fixed values of their kind.
// Returns 0 or a VelmErr number (the error record is not set).
int QARNCCksumSample(const char *path, int64_t *position, int64_t *sum, int64_t *size);

// (end: Directory checksum verification)
