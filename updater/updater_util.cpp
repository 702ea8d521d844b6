// The installer's report files (progress, message, update log) and the small
// operations that the other steps share: running a shell command and flushing
// the root filesystem.
#include "updt.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr int kLockRetries = 20;
constexpr useconds_t kLockRetrySleepUs = 337;

// The report files sit at fixed names in world-writable /tmp, and the
// program runs as root: a planted symbolic link must not redirect a write,
// a hard link must not make it overwrite the file it shares, and a FIFO or
// device must neither block the run nor take the text.  Only a regular file
// with one link is written; a missing one is created.
FILE *openReportFile(const char *path)
{
    int fd = QARNCFileOpenGuarded(path, O_RDWR | O_CREAT, 0666, OpenNoLink, nullptr);
    if (fd < 0) {
        return nullptr;
    }
    FILE *fp = fdopen(fd, "r+");
    if (fp == nullptr) {
        close(fd);
    }
    return fp;
}

// One line appended to the update log, as the core library's error-log
// writer does (flushed and synced), but only into a regular file with one
// link that no link led to.
void appendLogLine(const char *path, const char *line)
{
    int fd = QARNCFileOpenGuarded(path, O_WRONLY | O_APPEND | O_CREAT, 0666, OpenNoLink, nullptr);
    if (fd < 0) {
        return;
    }
    FILE *fp = fdopen(fd, "a");
    if (fp == nullptr) {
        close(fd);
        return;
    }
    if (fprintf(fp, "%s\n", line) >= 0 && fflush(fp) == 0) {
        fsync(fd);
    }
    fclose(fp);
}

}  // namespace

int UPDTFileWriteLocked(const char *path, const char *text, int wait)
{
    FILE *fp = openReportFile(path);
    if (fp == nullptr) {
        return UPDTWriteOpenFailed;
    }
    int fd = fileno(fp);
    int locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    for (int i = 0; !locked && wait && i < kLockRetries; ++i) {
        usleep(kLockRetrySleepUs);
        locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    int result = UPDTWriteLockBusy;
    if (locked) {
        result = fputs(text, fp) == EOF ? UPDTWriteFailed : UPDTWriteOk;
        // The text must reach the file before the lock is given up.
        if (fflush(fp) == EOF) {
            result = UPDTWriteFailed;
        }
        flock(fd, LOCK_UN);
    }
    fclose(fp);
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

int UPDTExecute(const char *command)
{
    if (command == nullptr) {
        return -1;
    }
    int status = system(command);
    if (status == -1) {
        syslog(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", __FILE_NAME__, __LINE__,
               "UPDTExecute", __LINE__, command, -1);
        return -1;
    }
    // A command killed by a signal did not succeed, whatever its status word holds.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : status;
    if (!WIFEXITED(status) || code != 0) {
        syslog(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", __FILE_NAME__, __LINE__,
               "UPDTExecute", __LINE__, command, code);
        return -1;
    }
    return 0;
}

int UPDTSyncRootFs()
{
    int fd = open("/", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d Open failed: %m", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (syncfs(fd) != 0) {
        syslog(LOG_ERR, "%s:%d Failed syncfs: %m", __FILE_NAME__, __LINE__);
        close(fd);
        return -1;
    }
    close(fd);
    return 0;
}

long UPDTWaitMs(int seconds)
{
    long perSecond = 1000;
    const char *text = getenv("UPDATER_TEST_WAIT_MS");
    if (text != nullptr && *text != '\0') {
        char *end = nullptr;
        errno = 0;
        long value = strtol(text, &end, 10);
        // Only a shorter wait is taken: the setting cannot stretch the run.
        if (errno == 0 && *end == '\0' && value >= 1 && value <= 1000) {
            perSecond = value;
        }
    }
    return seconds > 0 ? perSecond * seconds : 0;
}

void UPDTWaitSeconds(int seconds)
{
    long ms = UPDTWaitMs(seconds);
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
