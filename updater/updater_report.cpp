// The installer's report files (progress, message, update log), which the
// user interface and the next run read, and the flush of the root
// filesystem, so that what the run wrote there is on the disk.
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"
#include "qarnc_proc.h"
#include "updt_report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr int kLockRetries = 20;
constexpr useconds_t kLockRetrySleepUs = 337;

// A stream over fd, which then owns the descriptor (fclose closes it);
// NULL, with fd still holding it, when there is none.
FILE *streamOver(QARNCFd &fd, const char *mode)
{
    FILE *fp = fdopen(fd.get(), mode);
    if (fp != nullptr) {
        fd.release();
    }
    return fp;
}

// Root's own report file, open for writing from its start; NULL when there
// is none to be had.
FILE *openReportFile(const char *path)
{
    if (UPDTReportFileClaim(path) != 0) {
        return nullptr;
    }
    struct stat st;
    QARNCFd fd(QARNCFileOpenGuarded(path, O_RDWR, 0, OpenNoLink, &st));
    if (!fd || st.st_uid != 0) {
        return nullptr;
    }
    return streamOver(fd, "r+");
}

// Any process that can read the file can hold its lock for as long as it
// likes.  The text is then not dropped: a new file of root's beside it
// takes the text over the old content, as a write in place would leave it,
// and is renamed onto the name.  Readers holding the old file read the old
// text until they open the name again.
int replaceReportFile(const char *path, int oldFd, const char *text)
{
    char content[4096];
    ssize_t old = pread(oldFd, content, sizeof(content), 0);
    size_t len = strlen(text) < sizeof(content) ? strlen(text) : sizeof(content);
    size_t total = old > static_cast<ssize_t>(len) ? static_cast<size_t>(old) : len;
    memcpy(content, text, len);
    return QARNCFileReplaceWith(path, content, total) == 0 ? UPDTWriteOk : UPDTWriteFailed;
}

// One line appended to the update log, as the core library's error-log
// writer does (flushed and synced), but only into a regular file with one
// link that no link led to.
void appendLogLine(const char *path, const char *line)
{
    QARNCFd fd(QARNCFileOpenGuarded(path, O_WRONLY | O_APPEND | O_CREAT, 0666, OpenNoLink, nullptr));
    if (!fd) {
        return;
    }
    FILE *fp = streamOver(fd, "a");
    if (fp == nullptr) {
        return;
    }
    if (fprintf(fp, "%s\n", line) >= 0 && fflush(fp) == 0) {
        fsync(fileno(fp));  // NOLINT(cert-err33-c) a log line: none to tell of its loss
    }
    fclose(fp);  // NOLINT(cert-err33-c) a log line: none to tell of its loss
}

}  // namespace

// The report files sit at fixed names in world-writable /tmp, and the
// program runs as root: what another user made at the name (a file with his
// own keys and mode, a link, a hard link to another file, a FIFO) is never
// written into nor kept; it loses the name and root's own file takes it.
int UPDTReportFileClaim(const char *path)
{
    return QARNCFileClaimForRoot(path, S_IFREG, ClaimRemoveForeign) < 0 ? -1 : 0;
}

int UPDTFileWriteLocked(const char *path, const char *text, int wait)
{
    FILE *fp = openReportFile(path);
    if (fp == nullptr) {
        return UPDTWriteOpenFailed;
    }
    int fd = fileno(fp);
    int locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    for (int i = 0; !locked && wait && i < kLockRetries; ++i) {
        QARNCProcSleepUs(kLockRetrySleepUs, nullptr);
        locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    int result;
    if (locked) {
        result = fputs(text, fp) == EOF ? UPDTWriteFailed : UPDTWriteOk;
        // The text must reach the file before the lock is given up.
        if (fflush(fp) == EOF) {
            result = UPDTWriteFailed;
        }
        flock(fd, LOCK_UN);
    } else {
        result = replaceReportFile(path, fd, text);
    }
    if (fclose(fp) != 0 && result == UPDTWriteOk) {
        result = UPDTWriteFailed;
    }
    return result;
}

void UPDTProgressSet(char stage, int value)
{
    // The text is cut to 15 characters, as other processes expect.
    char full[32];
    char text[16];
    if (value > 100) {
        value = 100;
    }
    snprintf(full, sizeof(full), "%c:%d:      ", stage, value);
    snprintf(text, sizeof(text), "%.15s", full);
    UPDTFileWriteLocked(UPDT_PROGRESS_FILE, text, 1);
}

int UPDTMessageSet(const char *key, const char *value)
{
    if (key == nullptr || value == nullptr) {
        return UPDTWriteOpenFailed;
    }
    size_t size = strlen(key) + strlen(value) + 4;
    char *text = static_cast<char *>(malloc(size));
    if (text == nullptr) {
        return UPDTWriteOpenFailed;
    }
    snprintf(text, size, "%s=\"%s\"", key, value);
    int result = UPDTFileWriteLocked(UPDT_MESSAGE_FILE, text, 1);
    free(text);
    return result;
}

void UPDTLogAppend(const char *message)
{
    if (message == nullptr) {
        return;
    }
    char stamp[64] = "";
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) {
        if (strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &local) == 0) {
            stamp[0] = '\0';
        }
    }
    size_t size = strlen(stamp) + strlen(message) + 24;
    char *line = static_cast<char *>(malloc(size));
    if (line == nullptr) {
        return;
    }
    snprintf(line, size, "%s\t%s", stamp, message);
    appendLogLine(UPDT_LOG_FILE, line);
    free(line);
}

int UPDTSyncRootFs()
{
    QARNCFd fd(open("/", O_RDONLY | O_CLOEXEC));
    if (!fd) {
        QARNC_LOG(LOG_ERR, "Open failed: %m");
        return -1;
    }
    if (syncfs(fd.get()) != 0) {
        QARNC_LOG(LOG_ERR, "Failed syncfs: %m");
        return -1;
    }
    return 0;
}
