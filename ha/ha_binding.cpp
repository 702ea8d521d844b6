// The pauses of the HA client, the binding progress and state files of a
// pair being bound or unbound, the cluster address lists, two line-oriented
// file helpers and the environment of the cluster manager's tools.
#include "ha.h"
#include "qarnc_file.h"
#include "qarnc_key_value.h"
#include "qarnc_proc.h"
#include "qarnc_string.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::function<void(unsigned)> &sleepFunction()
{
    static std::function<void(unsigned)> fn;
    return fn;
}

// A file in /tmp is believed only when root left it there.
bool isRootRegular(const char *path)
{
    return QARNCFileIsTrustedMarker(path) == 1;
}

int getProgress(const char *key, int *progress, const char *what)
{
    if (progress == nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    *progress = 0;
    char buf[1024] = {};
    int rc = 0;
    if (!isRootRegular(HA_STATUS_FILE)) {
        QARNC_ERR(VelmErrNoSuchFile);
    } else {
        rc = QARNCFileGetKeyValue(HA_STATUS_FILE, key, buf, sizeof(buf), 0);
    }
    if (rc <= 0) {
        HA_ERROR("Failed to get %s progress [0x%04X %s:%d]", what, QARNC_ERR_ARGS);
        return -1;
    }
    *progress = static_cast<int>(strtol(buf, nullptr, 10));
    return 0;
}

int setProgress(const char *key, int progress, const char *what)
{
    char buf[1024];
    snprintf(buf, sizeof(buf), "%d", progress);
    // Whatever else sits at the path (another user's file, a link, a
    // directory) is replaced by root's own file: the writer would keep its
    // owner or follow it.
    struct stat st;
    if (lstat(HA_STATUS_FILE, &st) == 0 && !isRootRegular(HA_STATUS_FILE) &&
        QARNCFileClaimForRoot(HA_STATUS_FILE, S_IFREG, ClaimRemoveForeign) < 0) {
        HA_ERROR("Failed to set %s progress [0x%04X %s:%d]", what, QARNC_ERR_ARGS);
        return -1;
    }
    if (QARNCFileSetKeyValue(HA_STATUS_FILE, key, buf, "%s=\"%s\"\n") != 1) {
        HA_ERROR("Failed to set %s progress [0x%04X %s:%d]", what, QARNC_ERR_ARGS);
        return -1;
    }
    return 0;
}

}  // namespace

void HASleep(unsigned seconds)
{
    if (sleepFunction()) {
        sleepFunction()(seconds);
        return;
    }
    QARNCProcSleepUs(static_cast<long long>(seconds) * 1000000, nullptr);
}

void HASetSleepFunction(std::function<void(unsigned)> fn)
{
    sleepFunction() = std::move(fn);
}

int HAGetBindingProgress(int *progress)
{
    return getProgress("BINDING", progress, "binding");
}

int HASetBindingProgress(int progress)
{
    return setProgress("BINDING", progress, "binding");
}

int HAGetUnbindingProgress(int *progress)
{
    return getProgress("UNBINDING", progress, "unbinding");
}

int HASetUnbindingProgress(int progress)
{
    return setProgress("UNBINDING", progress, "unbinding");
}

int HAIsBinding()
{
    if (isRootRegular(HA_PASSIVE_BINDING_MARKER)) {
        return 1;
    }
    if (!isRootRegular(HA_STATUS_FILE)) {
        return 0;
    }
    int progress = 0;
    if (HAGetBindingProgress(&progress) != 0) {
        return 0;
    }
    return progress == 7 ? 0 : 1;
}

int HAIsHAIp(const char *ip)
{
    if (ip == nullptr || HAIsRunning() == 0) {
        return 0;
    }
    if (HAFileContainsLine(HA_IP_LOCAL_FILE, ip) == 1) {
        return 1;
    }
    return HAFileContainsLine(HA_IP_REMOTE_FILE, ip) == 1 ? 1 : 0;
}

int HAFileContainsLine(const char *path, const char *text)
{
    if (path == nullptr || text == nullptr) {
        return 0;
    }
    FILE *fp = fopen(path, "re");
    if (fp == nullptr) {
        return 0;
    }
    char line[1024];
    int found = 0;
    while (found == 0 && QARNCProcFgets(line, sizeof(line), fp) != nullptr) {
        char trimmed[1024] = {};
        if (QARNCStrTrim(line, trimmed, nullptr) > 0 && strcmp(trimmed, text) == 0) {
            found = 1;
        }
    }
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    return found;
}

int HAFilePopFirstLine(const char *path, char *out, int size)
{
    if (out == nullptr || size <= 0 || path == nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    FILE *in = fopen(path, "re");
    if (in == nullptr) {
        return -1;
    }
    char temp[4096];
    if (HASnprintf(temp, sizeof(temp), "%s.XXXXXX", path) == -1) {
        fclose(in);  // NOLINT(cert-err33-c) read only: nothing to lose
        QARNC_ERR(VelmErrBufferTooSmall);
        return -1;
    }
    int fd = mkstemp(temp);
    if (fd < 0) {
        fclose(in);  // NOLINT(cert-err33-c) read only: nothing to lose
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    FILE *outFp = fdopen(fd, "w");
    if (outFp == nullptr) {
        close(fd);
        unlink(temp);
        fclose(in);  // NOLINT(cert-err33-c) read only: nothing to lose
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    char *line = nullptr;
    size_t cap = 0;
    bool failed = false;
    bool popped = false;
    std::string first;
    errno = 0;
    ssize_t n = getline(&line, &cap, in);
    if (n >= 0) {
        first.assign(line, static_cast<size_t>(n));
        popped = true;
        while ((n = getline(&line, &cap, in)) >= 0) {
            if (fwrite(line, 1, static_cast<size_t>(n), outFp) != static_cast<size_t>(n)) {
                QARNC_ERR(VelmErrWriteFailed);
                failed = true;
                break;
            }
        }
    }
    // A read error is never the end of the file: the file stays as it was.
    if (!failed && ferror(in)) {
        QARNC_ERR(VelmErrReadFailed);
        failed = true;
    }
    free(line);
    fclose(in);  // NOLINT(cert-err33-c) read only: nothing to lose
    if (fclose(outFp) != 0 && !failed) {
        QARNC_ERR(VelmErrWriteFailed);
        failed = true;
    }
    if (!failed && rename(temp, path) != 0) {
        QARNC_ERR(VelmErrRenameFailed);
        failed = true;
    }
    if (failed) {
        unlink(temp);
        return -1;
    }
    // An empty file has no line to hand out: out is emptied and the caller
    // told so, else a popping loop would hand out its last line forever.
    snprintf(out, static_cast<size_t>(size), "%s", first.c_str());
    return popped ? 0 : 1;
}

int HASetCrmEnv()
{
    std::string path;
    if (HAGetEnv("PATH", path) == -1) {
        HA_ERROR("Failed to get env of PATH");
        return -1;
    }
    // Each directory is tested against the PATH found, not against the text
    // built so far (the package's "usr/bin:" holds "/usr/bin:").
    std::string result = path;
    for (const char *dir : {HA_PKG_DIR "/sbin:", HA_PKG_DIR "/usr/bin:", "/usr/bin:"}) {
        if (path.find(dir) == std::string::npos) {
            std::string d(dir);
            result = result.empty() ? d.substr(0, d.size() - 1) : d + result;
        }
    }
    if (path.find(":/usr/local/bin") == std::string::npos) {
        result += result.empty() ? "/usr/local/bin" : ":/usr/local/bin";
    }
    if (setenv("PATH", result.c_str(), 1) != 0) {
        HA_ERROR("%s", strerror(errno));
        return -1;
    }
    if (setenv("OCF_ROOT", HA_PKG_DIR "/lib/ocf/", 1) != 0) {
        HA_ERROR("%s", strerror(errno));
        return -1;
    }
    return 0;
}
