// Private helpers of the checksum verification: the fields of a checksum
// line and the check of one listed file.
#pragma once

#include <cstddef>
#include <cstdint>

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
// Checks the file that one line lists inside dir and adds it to the totals;
// 0 or a VelmErr number.
int cksumCheckEntry(const char *dir, const char *line, CksumTotals &totals);
