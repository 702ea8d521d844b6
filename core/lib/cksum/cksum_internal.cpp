#include "cksum_internal.h"
#include "file_key_value_internal.h"
#include "qarnc_cksum.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_proc.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr const char kCksumTool[] = "/usr/bin/cksum";

// Whole path components: "/a/bc" does not lie inside "/a/b".
bool liesInside(const char *dir, const char *path)
{
    size_t n = strlen(dir);
    if (n == 1 && dir[0] == '/') {
        return path[0] == '/' && path[1] != '\0';
    }
    return strncmp(dir, path, n) == 0 && path[n] == '/' && path[n + 1] != '\0';
}

// The first line of what "cksum -o 3" prints for the file, read straight
// from the pipe: no file in between that another process could replace.
int toolLine(const char *file, std::string &first)
{
    FILE *out = QARNCPopen(kCksumTool, "r", "-o", "3", file, nullptr);
    if (out == nullptr) {
        return VelmErrSystemCall;
    }
    first.clear();
    bool inFirst = true;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), out)) > 0) {
        if (inFirst) {
            const char *nl = static_cast<const char *>(memchr(buf, '\n', n));
            first.append(buf, nl ? static_cast<size_t>(nl - buf) : n);
            inFirst = nl == nullptr && first.size() < 1024;
        }
    }
    bool readError = ferror(out);
    int status = QARNCPclose(out);
    if (readError || status != 0) {
        return VelmErrSystemCall;
    }
    return 0;
}

// The checksum and size that the tool reported must be the listed ones, as text.
int compareToolLine(const std::string &line, const char *crc, const char *size)
{
    const char *p = line.c_str();
    char gotCrc[64], gotSize[64];
    if (!cksumNextField(p, gotCrc, sizeof(gotCrc) - 1) || !cksumNextField(p, gotSize, sizeof(gotSize) - 1)) {
        return VelmErrChecksumMismatch;
    }
    return (strcmp(gotCrc, crc) == 0 && strcmp(gotSize, size) == 0) ? 0 : VelmErrChecksumMismatch;
}

}  // namespace

bool cksumIsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool cksumNextField(const char *&p, char *out, size_t width)
{
    while (cksumIsBlank(*p)) {
        ++p;
    }
    if (*p == '\n' || *p == '\0') {
        return false;
    }
    size_t n = 0;
    while (n < width && *p != '\0' && *p != '\n' && !cksumIsBlank(*p)) {
        out[n++] = *p++;
    }
    out[n] = '\0';
    return true;
}

int64_t cksumNumber(const char *text)
{
    return strtol(text, nullptr, 10);
}

namespace {

// The five fields of an entry line.
struct EntryFields {
    char crc[16];
    char size[16];
    char path[256];
    char position[16];
    char sum[16];
};

bool headFields(const char *&p, EntryFields &f)
{
    return cksumNextField(p, f.crc, 15) && cksumNextField(p, f.size, 15) && cksumNextField(p, f.path, 255);
}

bool tailFields(const char *&p, EntryFields &f)
{
    return cksumNextField(p, f.position, 15) && cksumNextField(p, f.sum, 15);
}

// The check of a listed file that has been looked at (st): what the tool
// says of `toolName`, and the sample read from fd (or from path when fd is
// -1), against the line's fields.
int checkFile(const EntryFields &f, const struct stat &st, const char *toolName, int fd, const char *path,
              CksumTotals &totals)
{
    // What the tool says of the file; devices, FIFOs and links have no
    // content of their own to sum.
    std::string reported;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        reported = "0 0";
    } else if (S_ISLNK(st.st_mode)) {
        reported = "0 " + std::to_string(static_cast<long>(st.st_size));
    } else if (int rc = toolLine(toolName, reported); rc != 0) {
        return rc;
    }

    // A negative stored position would ask for a random sample; a line
    // cannot vouch for that, so it is refused like any position below the size.
    // Totals out of their range vouch for nothing (and must not wrap round).
    int64_t stored = cksumNumber(f.position);
    if (__builtin_add_overflow(totals.position, stored, &totals.position)) {
        return VelmErrChecksumMismatch;
    }
    int64_t samplePos = stored < 0 ? 0 : stored, sampleSum = 0, sampleSize = 0;
    if (int rc = cksumSampleOf(st, fd, path, &samplePos, &sampleSum, &sampleSize); rc != 0) {
        return rc;
    }
    if (sampleSum != cksumNumber(f.sum) || sampleSize != cksumNumber(f.size)) {
        return VelmErrChecksumMismatch;
    }
    if (__builtin_add_overflow(totals.sum, sampleSum, &totals.sum)) {
        return VelmErrChecksumMismatch;
    }

    if (int rc = compareToolLine(reported, f.crc, f.size); rc != 0) {
        return rc;
    }
    if (__builtin_add_overflow(totals.size, cksumNumber(f.size), &totals.size)) {
        return VelmErrChecksumMismatch;
    }
    return 0;
}

// Four bytes at offset of fd, or fewer when the file is shorter: how many
// were read, or -1.
ssize_t readSample(int fd, unsigned char *bytes, size_t want, int64_t offset)
{
    size_t got = 0;
    while (got < want) {
        ssize_t n = pread(fd, bytes + got, want - got, static_cast<off_t>(offset + static_cast<int64_t>(got)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

int cksumSampleOf(const struct stat &st, int fd, const char *path, int64_t *position, int64_t *sum, int64_t *size)
{
    if (S_ISBLK(st.st_mode)) {
        *size = 0;
        *position = 0x75;
        *sum = 0x9F8;
        return 0;
    }
    if (S_ISCHR(st.st_mode)) {
        *size = 0;
        *position = 0x82;
        *sum = 0x716;
        return 0;
    }
    if (S_ISFIFO(st.st_mode)) {
        *size = 0;
        *position = 0x33;
        *sum = 0x720;
        return 0;
    }
    const int64_t fileSize = st.st_size;
    if (fileSize == 0) {
        *size = 0;
        *position = 0;
        *sum = 0xACF;
        return 0;
    }

    int64_t offset;
    if (*position < 0) {
        offset = random() % fileSize;
    } else {
        offset = *position - fileSize;
        if (offset < 0) {
            return VelmErrBadSamplePos;
        }
    }

    if (S_ISLNK(st.st_mode)) {
        *size = fileSize;
        *position = offset;
        *sum = offset;
        return 0;
    }

    QARNCFd own;
    if (fd < 0) {
        own.reset(open(path, O_RDONLY | O_CLOEXEC));
        if (!own) {
            return VelmErrOpenFailed;
        }
        fd = own.get();
    }
    // Four bytes that lie wholly inside the file.
    if (offset + 3 >= fileSize) {
        if (offset > 3) {
            offset -= 4;
        } else {
            offset = fileSize < 4 ? 0 : fileSize - 4;
        }
    }
    unsigned char bytes[4] = {0, 0, 0, 0};
    const size_t want = fileSize < 4 ? static_cast<size_t>(fileSize) : 4;
    ssize_t got = readSample(fd, bytes, want, offset);
    own.reset();
    if (got < static_cast<ssize_t>(want)) {
        return VelmErrReadFailed;
    }
    *size = fileSize;
    *position = offset;
    *sum = bytes[0] + bytes[1] + bytes[2] + bytes[3];
    return 0;
}

int cksumCheckEntry(const char *dir, const char *line, CksumTotals &totals)
{
    const char *p = line;
    EntryFields f;
    if (!headFields(p, f)) {
        return VelmErrChecksumMismatch;
    }

    // Only files inside the directory are vouched for: no "..", no link
    // leading out.
    char joined[PATH_MAX];
    int len = snprintf(joined, sizeof(joined), "%s/%s", dir, f.path);
    if (len < 0 || static_cast<size_t>(len) >= sizeof(joined)) {
        return VelmErrChecksumMismatch;
    }
    char realDir[PATH_MAX], realFile[PATH_MAX];
    if (realpath(dir, realDir) == nullptr || realpath(joined, realFile) == nullptr) {
        // This line has always had no blank before the bracket; keep its form.
        QARNC_LOG(LOG_ERR, "Failed to get realpath[0x%04X %s:%d]", QARNC_ERR_ARGS);
        return VelmErrChecksumMismatch;
    }
    if (!liesInside(realDir, realFile)) {
        QARNC_LOG(LOG_ERR, "Realpath is not compatible with input path");
        return VelmErrChecksumMismatch;
    }

    if (!tailFields(p, f)) {
        return VelmErrChecksumMismatch;
    }
    struct stat st;
    if (lstat(joined, &st) != 0) {
        return VelmErrStatFailed;
    }
    return checkFile(f, st, joined, -1, joined, totals);
}

int cksumCheckOpenEntry(int fd, const char *line, CksumTotals &totals)
{
    const char *p = line;
    EntryFields f;
    if (!headFields(p, f) || !tailFields(p, f)) {
        return VelmErrChecksumMismatch;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return VelmErrStatFailed;
    }
    // The tool reads the very file the caller opened and judged, through
    // the caller's own descriptor: nothing at a name can stand in for it.
    const std::string self = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
    return checkFile(f, st, self.c_str(), fd, nullptr, totals);
}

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

int cksumLinesTake(KvReader *in, const char *name, int flags, SzList **lines, int *err)
{
    *err = 0;
    int found = 0;
    int got;
    while ((got = qarncKvReadLine(in)) > 0) {
        char *line = in->line;
        if (in->len > 0 && line[in->len - 1] == '\n') {
            line[--in->len] = '\0';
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
        *err = in->error;
        return -1;
    }
    return found;
}
