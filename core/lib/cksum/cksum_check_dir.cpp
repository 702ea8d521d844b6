/*
 * Verifies a directory against its checksum.velm list: each entry line is checked by
 * cksumCheckEntry, which adds to running totals, and a line starting with '#' ends the list, its
 * word and totals checked against them. Reading stops at the first line that decides the result.
 */
#include "cksum_internal.h"
#include "qarnc_cksum.h"
#include "qarnc_err.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <syslog.h>

namespace {

constexpr const char kChecksumFile[] = "checksum.velm";
constexpr const char kTrailerWord[] = "Velmcksum";

// "#", blanks, "Velmcksum", then the totals of the sizes, positions and sums.
int checkTrailer(const char *line, const CksumTotals &totals)
{
    const char *p = line + 1;
    char word[16], field[16];
    // The word must be followed by a blank, so a longer word cut at 15 characters cannot match.
    if (!cksumNextField(p, word, 15) || strcmp(word, kTrailerWord) != 0 || !cksumIsBlank(*p)) {
        return VelmErrChecksumMismatch;
    }
    // Each total is read as a decimal number and compared in the order size, position, sum; fields
    // after the third are ignored.
    for (int64_t want : {totals.size, totals.position, totals.sum}) {
        if (!cksumNextField(p, field, 15) || cksumNumber(field) != want) {
            return VelmErrChecksumMismatch;
        }
    }
    return 0;
}

int verifyDir(const char *dir, bool requireTrailer)
{
    char name[PATH_MAX];
    int len = snprintf(name, sizeof(name), "%s/%s", dir, kChecksumFile);
    // A path too long for the buffer is reported as an open failure.
    if (len < 0 || static_cast<size_t>(len) >= sizeof(name)) {
        return VelmErrOpenFailed;
    }
    FILE *fp = fopen(name, "re");
    if (fp == nullptr) {
        return VelmErrOpenFailed;
    }
    CksumTotals totals;
    bool seenEntry = false;
    int result = -1;
    char line[512];
    // -1 means undecided, so the loop ends at the first deciding line and nothing after the
    // trailer is read.
    while (result < 0) {
        if (fgets(line, sizeof(line), fp) == nullptr) {
            // A checksum file that cannot be read to its end vouches for nothing.
            if (ferror(fp)) {
                QARNC_LOG(LOG_ERR, "Failed to read %s, %m", name);
                result = VelmErrReadFailed;
            } else {
                // Without a trailer the file passes only when none is required and at least one
                // entry passed; an empty file fails.
                result = (!requireTrailer && seenEntry) ? 0 : VelmErrChecksumMismatch;
            }
        } else if (line[0] == '\n' || line[0] == '\0') {
            // A blank line fails the whole file.
            result = VelmErrChecksumMismatch;
        } else if (line[0] == '#') {
            int rc = checkTrailer(line, totals);
            // A trailer with no entry before it fails even when its totals match.
            result = rc != 0 ? rc : (seenEntry ? 0 : VelmErrChecksumMismatch);
        } else if (int rc = cksumCheckEntry(dir, line, totals); rc != 0) {
            result = rc;
        } else {
            seenEntry = true;
        }
    }
    fclose(fp);  // NOLINT(cert-err33-c) read only: nothing to lose
    return result;
}

}  // namespace

int QARNCCksumCheckDir(const char *dir)
{
    // An empty directory name is refused before any path is built.
    if (dir == nullptr || dir[0] == '\0') {
        return VelmErrEmptyPath;
    }
    return verifyDir(dir, false);
}
