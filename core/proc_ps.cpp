#include "qarnc_err.h"
#include "qarnc_file.h"
#include "qarnc_list.h"
#include "qarnc_proc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// The first 256 bytes of a /proc file as one line: NUL separators become
// blanks, the text is cut at 255 bytes.  False when it cannot be read.
bool procText(unsigned pid, const char *what, char (&text)[257])
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%u/%s", pid, what);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        QARNC_ERR(VelmErrOpenFailed);
        return false;
    }
    ssize_t n = QARNCProcRead(fd, text, 256);
    close(fd);
    if (n < 0) {
        QARNC_ERR(VelmErrReadFailed);
        return false;
    }
    for (ssize_t i = 0; i + 1 < n; ++i) {
        if (text[i] == '\0') {
            text[i] = ' ';
        }
    }
    text[n] = '\0';
    text[255] = '\0';
    return true;
}

// The command line decides; a process without one (a kernel thread) is
// matched on its stat line, which holds its name in parentheses.
bool processMatches(unsigned pid, const char *name)
{
    char text[257];
    if (procText(pid, "cmdline", text) && strstr(text, name) != nullptr) {
        return true;
    }
    return procText(pid, "stat", text) && strstr(text, name) != nullptr;
}

}  // namespace

int QARNCProcPs(const char *name, int *pids, int capacity)
{
    if (name == nullptr || (pids != nullptr && capacity <= 0)) {
        QARNC_ERR(VelmErrBadParameter);
        QARNC_LOG(LOG_ERR, "Bad parameters");
        return -1;
    }
    SzList *entries = QARNCSzListAlloc(256);
    if (entries == nullptr) {
        QARNC_ERR(VelmErrOutOfMemory);
        QARNC_LOG(LOG_ERR, "Fail to allocate list");
        return -1;
    }
    if (QARNCFileEnumDir("/proc", nullptr, &entries, EnumDirs) < 0) {
        QARNC_LOG(LOG_ERR, "Fail to enum /proc");
        QARNCSzListFree(entries);
        return -1;
    }
    // On the host, processes inside containers are none of our business.
    const bool onHost = QARNCProcIsOutsideContainer(1) == 1;

    int found = 0;
    for (int i = 0; i < entries->nItem; ++i) {
        char digits[8];
        snprintf(digits, sizeof(digits), "%s", QARNCSzListGet(entries, i));
        errno = 0;
        long pid = strtol(digits, nullptr, 10);
        if (pid <= 0 || errno == ERANGE || errno == EINVAL) {
            continue;
        }
        if (!processMatches(static_cast<unsigned>(pid), name)) {
            continue;
        }
        if (onHost && QARNCProcIsOutsideContainer(static_cast<pid_t>(pid)) == 0) {
            continue;
        }
        if (pids == nullptr) {
            found = 1;
            break;
        }
        pids[found++] = static_cast<int>(pid);
        if (found >= capacity) {
            break;
        }
    }
    QARNCSzListFree(entries);
    return found;
}
