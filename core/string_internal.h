// Private helpers of the string functions.
#pragma once
#include "qarnc_list.h"

#include <cstddef>
#include <cstdint>

// Whether dst lies inside the text src of length len, after its first byte
// and not beyond its terminator: writing there would overwrite text that is
// still to be read.
inline bool qarncStrDestInside(const char *src, size_t len, const char *dst)
{
    const auto s = reinterpret_cast<uintptr_t>(src);
    const auto d = reinterpret_cast<uintptr_t>(dst);
    return d > s && d <= s + len;
}

// The helpers record nothing: a failure gives the code to the public
// function, which records it under its own source file name.  0 as the code
// means that a list function called on the way has recorded its own.

// Trims the characters of set from both ends of src into dst (or in place
// when dst is NULL); with dropQuotes, then one pair of surrounding double
// quotes.  The new length, or -1 for a NULL src or a dst inside it (0x0D00).
int qarncStrTrimSet(const char *src, char *dst, const char *set, bool dropQuotes);

// A writable copy of str for splitting into *list, checking the arguments
// of the splitting functions; NULL with *err 0x0D00 or 0x0200.
char *qarncStrSplitCopy(const char *str, SzList **list, int *err);

// Appends the tokens of str at any of the delim characters to *list
// (without the empty ones when skipEmpty); their count, or -1 with *err.
int qarncStrSplit(const char *str, const char *delim, SzList **list, bool skipEmpty, int *err);
