// The progress, message and update log files and the flush of the root
// filesystem, of the installer.  The installer's sources that implement or use
// the topic include it; updt.h, with every topic, is for the tests and the
// fuzz harnesses.
#pragma once

// ---------------------------------------------------------------------------
// Progress, message and update log files
// ---------------------------------------------------------------------------

#define UPDT_PROGRESS_FILE "/tmp/update.progress"
#define UPDT_MESSAGE_FILE "/tmp/update.message"
#define UPDT_LOG_FILE "/var/log/velmupdate.log"

// Results of UPDTFileWriteLocked.
enum {
    UPDTWriteOk = 0,
    UPDTWriteOpenFailed = -1,
    UPDTWriteFailed = -3,
};

// Makes the report file at path root's own file (one link, mode 0644),
// removing whatever else has the name (a directory is moved aside); 0, or
// -1 with the error record set.
int UPDTReportFileClaim(const char *path);
// Writes text at the start of root's own file at path under its flock; when
// the lock stays busy (after 20 more tries when wait is set) the text goes
// into a new file renamed onto the name instead.
int UPDTFileWriteLocked(const char *path, const char *text, int wait);
void UPDTProgressSet(char stage, int value);
int UPDTMessageSet(const char *key, const char *value);
void UPDTLogAppend(const char *message);
// Flushes the filesystem that holds "/"; 0, or -1 (logged).
int UPDTSyncRootFs();

// (end: Progress, message and update log files)
