// Strings, Unicode text and the build banner of the core library.  The sources
// of the libraries that implement or use the topic include it; qarnc.h, with
// every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "qarnc_list.h"

// ---------------------------------------------------------------------------
// Strings and Unicode
// ---------------------------------------------------------------------------

struct UCollator;

// Trimming: leading and trailing tab, line feed, carriage return and space,
// then one pair of surrounding double quotes.  The result goes to dst (which
// must hold strlen(src) + 1 bytes) or, when dst is NULL or src, in place (src
// must then be writable).  A dst inside the source text is refused.  Returns
// the new length, or -1.
int QARNCStrTrimSpace(const char *src, char *dst);
// The same with the characters of set (NULL: " \t\n\r") and no quote rule.
int QARNCStrTrim(const char *src, char *dst, const char *set);
// The next non-empty token of *cursor (strsep), or NULL.
char *QARNCStrSepSkipEmpty(char **cursor, const char *delim);
// Appends the non-empty tokens of str to the list; their count, or -1.
int QARNCStrTok(const char *str, const char *delim, SzList **list);
// Appends every token of str, empty ones included; their count, or -1.
int QARNCStrSep(const char *str, const char *delim, SzList **list);
// Appends the trimmed key (text before the first '=') and the trimmed value;
// 0, or -1 (0x0D00 without '=' or with an empty key).
int QARNCStrSepPair(const char *str, SzList **list);
// ASCII lower-casing into dst (dstSize bytes), or in place when dst is NULL;
// returns the lowered text, or NULL.  The second argument is not used.
char *QARNCStrCaseLower(const char *src, int unused, char *dst, int dstSize);
// Replaces the first occurrence of oldText by newText, into dst (size bytes)
// or in place when dst is NULL or src (size is then the capacity of src).
// 1 replaced, 0 not found, -1 on failure (0x0100 when the result would not fit).
int QARNCStrReplace(const char *src, const char *oldText, const char *newText, char *dst, int size);
// The process's root-locale collator, opened on first use; NULL with 0x0900.
UCollator *QARNCUnicodeOpenCollator();
// -1, 0 or 1 as a sorts before, equal to or after b ignoring case (both are
// upper-cased, then collated); -2 on failure, e.g. 0x8000 for text that is
// not UTF-8.
int QARNCUnicodeUtf8StrCaseCmp(const char *a, const char *b);
// Upper-cases src into *buf (capacity code units, malloc'ed: it is grown
// with realloc when too small, the caller's pointer updated).  The length, or -1.
int QARNCUnicodeUtf16StrUpper(const char16_t *src, char16_t **buf, int capacity);
// Upper-cases UTF-8 text into dst.  Returns the byte length of the result
// even when it does not fit, in which case dst is left empty; size 0 asks
// only for the length.  -1 on failure.
int QARNCUnicodeUtf8StrUpper(const char *src, char *dst, int size);
// Prints the build banner (with the build year) to standard output.
void QARNCBannerPrint();

// (end: Strings and Unicode)
