#include "cksum_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The path field of a line (its third field), or false when it has none.
bool pathField(const char *line, char *path, size_t width)
{
    char skip[256];
    const char *p = line;
    return cksumNextField(p, skip, sizeof(skip) - 1) && cksumNextField(p, skip, sizeof(skip) - 1) &&
           cksumNextField(p, path, width);
}

bool matches(const char *path, const char *name, int flags)
{
    bool ignoreCase = (flags & CksumLineIgnoreCase) != 0;
    if ((ignoreCase ? strcasecmp(path, name) : strcmp(path, name)) == 0) {
        return true;
    }
    if ((flags & CksumLineDirectory) == 0) {
        return false;
    }
    size_t n = strlen(name);
    return (ignoreCase ? strncasecmp(path, name, n) : strncmp(path, name, n)) == 0 && path[n] == '/';
}

}  // namespace

// Picks lines by their path field, compared whole: a name is no pattern, so
// "zImage" never takes the line of "bzImage" or of "zImage.old".
int QARNCCksumLinesFind(const char *checksumFile, const char *name, int flags, SzList **lines)
{
    if (checksumFile == nullptr || name == nullptr || name[0] == '\0' || lines == nullptr || *lines == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    int fd = open(checksumFile, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        QARNC_ERR(VelmErrReadFailed);
        return -1;
    }
    FILE *fp = fdopen(fd, "r");
    if (fp == nullptr) {
        close(fd);
        QARNC_ERR(VelmErrOutOfMemory);
        return -1;
    }
    int found = 0;
    int result = 0;
    char *line = nullptr;
    size_t cap = 0;
    ssize_t len;
    errno = 0;
    while ((len = getline(&line, &cap, fp)) >= 0) {
        if (len > 0 && line[len - 1] == '\n') {
            line[--len] = '\0';
        }
        char path[256];
        if (line[0] == '#' || !pathField(line, path, sizeof(path) - 1) || !matches(path, name, flags)) {
            continue;
        }
        if (QARNCSzListPush(lines, line) < 0) {
            result = -1;
            break;
        }
        ++found;
    }
    // A file that cannot be read to its end is no answer (out of memory too).
    if (result == 0 && ferror(fp)) {
        QARNC_ERR(VelmErrReadFailed);
        result = -1;
    }
    free(line);
    fclose(fp);
    return result < 0 ? -1 : found;
}
