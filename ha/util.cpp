// The HA log line, bounded formatting, this node's host name from before HA,
// interface names and environment variables.
#include "ha.h"
#include "ha_internal.h"
#include "qarnc_proc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ha_internal {

int openTrusted(const char *path)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

bool readAll(int fd, std::string &text)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return false;
        }
        text.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace ha_internal

void HALog(int priority, const char *format, ...)
{
    // Reopened before every message, so the process id is in the line even
    // when someone else opened the log differently in between.
    int saved = errno;   // for a "%m" in the format
    openlog(nullptr, LOG_PID | LOG_CONS, LOG_USER);
    errno = saved;
    va_list ap;
    va_start(ap, format);
    vsyslog(priority, format, ap);
    va_end(ap);
}

int HASnprintf(char *buf, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, size, format, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        return -1;
    }
    return n;
}

std::string HAStringFormat(const char *format, ...)
{
    char buf[4096] = {};
    va_list ap;
    va_start(ap, format);
    vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    return std::string(buf);
}

namespace {

// The first line of the pre-HA host-name file at path; false when it cannot
// be opened (the next file is then tried).  *line is empty when the file has
// no usable first line.
bool readFirstLine(const char *path, bool trustedOnly, char line[64])
{
    line[0] = '\0';
    int fd = trustedOnly ? ha_internal::openTrusted(path) : open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    FILE *fp = fdopen(fd, "r");
    if (fp == nullptr) {
        close(fd);
        return false;
    }
    char buf[64] = {};
    if (QARNCProcFgets(buf, sizeof(buf), fp) != nullptr) {
        // The name without its line end: with it the name would never equal
        // the configured "host0" or "host1".
        size_t len = strlen(buf);
        if (len > 0 && buf[len - 1] == '\n') {
            buf[--len] = '\0';
            if (len > 0 && buf[len - 1] == '\r') {
                buf[--len] = '\0';
            }
        }
        memcpy(line, buf, len + 1);
    }
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    return true;
}

}  // namespace

int HAGetOriginalHostname(char out[64])
{
    if (out == nullptr) {
        HA_ERROR("Bad parameter.");
        return -1;
    }
    // The file in /tmp counts only when root left it: anyone could plant a
    // name there that makes this node the peer.
    char line[64];
    if (!readFirstLine(HA_HOSTNAME_ORIGINAL_TMP, true, line)) {
        readFirstLine(HA_HOSTNAME_ORIGINAL_VAR, false, line);
    }
    if (line[0] != '\0') {
        snprintf(out, 64, "%s", line);
        return 1;
    }
    int result = HANetLnxGetHostname(out);
    if (result != 1) {
        HA_ERROR("Failed to get hostname.[0x%04X %s:%d]", QARNC_ERR_ARGS);
    }
    return result;
}

std::string HAGetOriginalHostnameStr()
{
    char buf[64] = {};
    if (HAGetOriginalHostname(buf) != 1) {
        HA_ERROR("Failed to get hostname.");
    }
    return std::string(buf);
}

int HAGetIfType(const char *name)
{
    if (name == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return HAIfOther;
    }
    static const struct {
        const char *prefix;
        int type;
    } kPrefixes[] = {
        {"eth", HAIfEth}, {"ntb_eth", HAIfEth}, {"bond", HAIfBond}, {"ovs_eth", HAIfOvsEth}, {"ovs_bond", HAIfOvsBond},
    };
    for (const auto &p : kPrefixes) {
        if (strncmp(name, p.prefix, strlen(p.prefix)) == 0) {
            return p.type;
        }
    }
    return HAIfOther;
}

int HAParseIfName(const char *name, int out[2])
{
    if (name == nullptr || out == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    out[0] = HAGetIfType(name);
    if (out[0] == HAIfOther) {
        QARNC_ERR(VelmErrUnknownInterface);
        return -1;
    }
    if (sscanf(name, "%*8[a-z_]%2d", &out[1]) != 1) {
        HA_ERROR("Failed to get index from %s", name);
        return -1;
    }
    return 0;
}

int HAGetEnv(const std::string &name, std::string &value)
{
    if (name.empty()) {
        HA_ERROR("Bad parameter");
        return -1;
    }
    const char *text = getenv(name.c_str());
    if (text == nullptr) {
        value.clear();
        return 1;
    }
    char buf[4096] = {};
    if (HASnprintf(buf, sizeof(buf), "%s", text) == -1) {
        HA_ERROR("Failed to do HASnprintf");
        return -1;
    }
    value = buf;
    return 0;
}
