#include "cksum_internal.h"
#include "file_key_value_internal.h"
#include "qarnc_cksum.h"
#include "qarnc_err.h"

#include <cstring>
#include <strings.h>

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
// "zImage" never takes the line of "bzImage" or of "zImage.old".  The file
// comes with a patch: it is read through the key/value files' line reader,
// so that a line longer than any checksum line fails the search instead of
// taking memory, and a read that fails part-way (memory included) is never
// taken for the end of the file.
int QARNCCksumLinesFind(const char *checksumFile, const char *name, int flags, SzList **lines)
{
    if (checksumFile == nullptr || name == nullptr || name[0] == '\0' || lines == nullptr || *lines == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    KvReader in;
    if (int err = qarncKvOpenRead(checksumFile, &in); err != 0) {
        QARNC_ERR(err);
        return -1;
    }
    int found = 0;
    int got;
    while ((got = qarncKvReadLine(&in)) > 0) {
        char *line = in.line;
        if (in.len > 0 && line[in.len - 1] == '\n') {
            line[--in.len] = '\0';
        }
        char path[256];
        if (line[0] == '#' || !pathField(line, path, sizeof(path) - 1) || !matches(path, name, flags)) {
            continue;
        }
        if (QARNCSzListPush(lines, line) < 0) {
            return -1;
        }
        ++found;
    }
    if (got < 0) {
        QARNC_ERR(in.error);
        return -1;
    }
    return found;
}
