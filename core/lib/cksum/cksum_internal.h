// Private helpers of the checksum verification: the fields of a checksum
// line, the sample of a file, the check of one listed file and the search
// of lines by their path field.
#pragma once

#include "qarnc_list.h"

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

struct KvReader;

// Sums over the checked lines, compared with the trailer.
struct CksumTotals {
    int64_t size = 0;
    int64_t position = 0;
    int64_t sum = 0;
};

bool cksumIsBlank(char c);
// The next field of a line: leading blanks skipped, at most `width`
// characters; a longer field is cut and its rest begins the next field.
// False when the line ends before the field begins.
bool cksumNextField(const char *&p, char *out, size_t width);
int64_t cksumNumber(const char *text);

// The sample of QARNCCksumSample for a file whose lstat (or fstat) is st:
// the fixed values of its kind, a link's offset alone, or four bytes read
// from fd (or, when fd is -1, from path opened for the read).  0 or a
// VelmErr number.
int cksumSampleOf(const struct stat &st, int fd, const char *path, int64_t *position, int64_t *sum,
                  int64_t *size);

// Checks the file that one line lists inside dir and adds it to the totals;
// 0 or a VelmErr number.
int cksumCheckEntry(const char *dir, const char *line, CksumTotals &totals);
// Checks the open file fd against the line's checksum, size and sample (the
// line's path field is the caller's to have matched); 0 or a VelmErr number.
int cksumCheckOpenEntry(int fd, const char *line, CksumTotals &totals);

// Appends to *lines the lines of the open checksum file whose path field
// matches name (QARNCCksumLinesFind's flags): their number, or -1 with *err
// the VelmErr number for the caller to record (0 when the failed step has
// recorded its own).
int cksumLinesTake(KvReader *in, const char *name, int flags, SzList **lines, int *err);
