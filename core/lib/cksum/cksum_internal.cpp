#include "cksum_internal.h"
#include "qarnc_cksum.h"
#include "qarnc_err.h"
#include "qarnc_proc.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <syslog.h>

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

int cksumCheckEntry(const char *dir, const char *line, CksumTotals &totals)
{
    const char *p = line;
    char crc[16], size[16], path[256], position[16], sum[16];
    if (!cksumNextField(p, crc, 15) || !cksumNextField(p, size, 15) || !cksumNextField(p, path, 255)) {
        return VelmErrChecksumMismatch;
    }

    // Only files inside the directory are vouched for: no "..", no link
    // leading out.
    char joined[PATH_MAX];
    int len = snprintf(joined, sizeof(joined), "%s/%s", dir, path);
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

    if (!cksumNextField(p, position, 15) || !cksumNextField(p, sum, 15)) {
        return VelmErrChecksumMismatch;
    }
    struct stat st;
    if (lstat(joined, &st) != 0) {
        return VelmErrStatFailed;
    }

    // What the tool says of the file; devices, FIFOs and links have no
    // content of their own to sum.
    std::string reported;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        reported = "0 0";
    } else if (S_ISLNK(st.st_mode)) {
        reported = "0 " + std::to_string(static_cast<long>(st.st_size));
    } else if (int rc = toolLine(joined, reported); rc != 0) {
        return rc;
    }

    // A negative stored position would ask for a random sample; a line
    // cannot vouch for that, so it is refused like any position below the size.
    // Totals out of their range vouch for nothing (and must not wrap round).
    int64_t stored = cksumNumber(position);
    if (__builtin_add_overflow(totals.position, stored, &totals.position)) {
        return VelmErrChecksumMismatch;
    }
    int64_t samplePos = stored < 0 ? 0 : stored, sampleSum = 0, sampleSize = 0;
    if (int rc = QARNCCksumSample(joined, &samplePos, &sampleSum, &sampleSize); rc != 0) {
        return rc;
    }
    if (sampleSum != cksumNumber(sum) || sampleSize != cksumNumber(size)) {
        return VelmErrChecksumMismatch;
    }
    if (__builtin_add_overflow(totals.sum, sampleSum, &totals.sum)) {
        return VelmErrChecksumMismatch;
    }

    if (int rc = compareToolLine(reported, crc, size); rc != 0) {
        return rc;
    }
    if (__builtin_add_overflow(totals.size, cksumNumber(size), &totals.size)) {
        return VelmErrChecksumMismatch;
    }
    return 0;
}
