// The error record, the error numbers, the error log and the log lines that say
// where they come from, of the core library.  Failing functions of the
// libraries record what went wrong in the calling thread's ErrorRecord, and
// their callers log it.  The sources of the libraries that implement or use the
// topic include it; qarnc.h, with every topic, is for the tests and the fuzz
// harnesses.
#pragma once

#include <syslog.h>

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

// ---------------------------------------------------------------------------
// The name a source gives its log lines and error records
// ---------------------------------------------------------------------------

// Log lines and error records name the source file they come from, and the
// appliance's support tools and the tests read them by that name.  A
// function that moves to the file of its topic keeps the name it logged
// under: the first line of its body says so,
//   QARNC_LOG_SITE("updater_stage.cpp");
// which holds for that body alone (a name at file scope would leak into the
// other sources of a unity batch).  Without it, the name is the file's own.
inline constexpr const char *qarncLogSite = nullptr;
#define QARNC_LOG_SITE(name) [[maybe_unused]] constexpr const char *qarncLogSite = (name)
// The site's name where the macro stands: a body's own, else the file's.
#define QARNC_SITE_NAME (qarncLogSite != nullptr ? qarncLogSite : __FILE_NAME__)

// Records `code` with the name of the source file (not its build path) and
// the line of the failure site.
#define QARNC_ERR(code) QARNCErrSet((code), QARNC_SITE_NAME, __LINE__)

// ---------------------------------------------------------------------------
// Log lines that say where they come from
// ---------------------------------------------------------------------------

// The place of a log line: the name of the source file (not its build path,
// or the name its body keeps) and the line, as "%s:%d" and its two arguments.
#define QARNC_SITE_FMT "%s:%d"
#define QARNC_SITE_ARGS QARNC_SITE_NAME, __LINE__

// syslog with the place of the call in front of the message:
//   QARNC_LOG(LOG_ERR, "fail to open %s", path)  logs  "name.cpp:42 fail to open /x".
// The format must be a literal (literals and macros that expand to them), so
// that it is checked against the arguments like any printf format.
#define QARNC_LOG(priority, format, ...) \
    syslog((priority), QARNC_SITE_FMT " " format, QARNC_SITE_ARGS __VA_OPT__(, ) __VA_ARGS__)

// The place of a caller, for a helper that logs or records a failure for
// the callers of several files: its lines and records then carry the
// caller's "file:line", as if the caller had written them.
//   bool helper(..., QARNCLogSite site) { QARNC_LOG_AT(site, LOG_ERR, "fail"); ... }
//   helper(..., QARNC_HERE);
struct QARNCLogSite {
    const char *file;
    int line;
};
#define QARNC_HERE (QARNCLogSite{QARNC_SITE_ARGS})
#define QARNC_LOG_AT(site, priority, format, ...) \
    syslog((priority), QARNC_SITE_FMT " " format, (site).file, (site).line __VA_OPT__(, ) __VA_ARGS__)
#define QARNC_ERR_AT(site, code) QARNCErrSet((code), (site).file, (site).line)

// The prefix and suffix with which callers log a failure of a library call:
//   QARNC_LOG(LOG_ERR, "text" QARNC_ERR_FMT, ..., QARNC_ERR_ARGS);
#define QARNC_ERR_FMT " [0x%04X %s:%d]"
#define QARNC_ERR_ARGS QARNCErrGet(), QARNCErrGetFile(), QARNCErrGetLine()
