// Sections and key sets of key/value files, read into and written from lists
// and hashes, of the core library.  The sources of the libraries that implement
// or use the topic include it; qarnc.h, with every topic, is for the tests and
// the fuzz harnesses.
#pragma once

#include "qarnc_hash.h"
#include "qarnc_list.h"

#include <cstdio>

// ---------------------------------------------------------------------------
// Sections and key sets of key/value files
// ---------------------------------------------------------------------------

// Sections: a header line "[name]" begins with '[' and its last character
// other than white space is ']'; the section runs to the next line that
// begins with '['.  Pair lines split at the first '=' (QARNCStrSepPair).
// Write formats take key then value as two "%s" and end the line
// (NULL: "%s=%s\n").  Lists and hashes are allocated and freed by the
// caller and passed by reference where an insert may move them.

// 1 when line (len bytes) is a section header, else 0.
int QARNCFileLineIsSection(const char *line, int len);
// 1 and the header's name copied into buf when it is shorter than size.
int QARNCFileSectionNameGet(const char *line, int len, char *buf, int size);
// 1 when line is "[name]" followed only by white space; 0 otherwise; -1
// with 0x0D00 for a NULL line or name.
int QARNCFileMatchSection(const char *line, int len, const char *name);
// Appends every section name of the file; the list's item count, or -1.
int QARNCFileEnumSection(const char *path, SzList **list);
// Loads the pairs of the first section so named; the hash's item count
// (also when the section is absent), or -1.
int QARNCFileGetSection(const char *path, const char *section, SzHash **hash);
// Copies key's value in that section into buf (cut at size); 0, or -1
// (0x2200 section absent or empty, 0x2000 key absent).
int QARNCFileGetSectionValue(const char *path, const char *section, const char *key, char *buf, int size);
// Loads every pair of the file (comments skipped, the last duplicate wins);
// the hash's item count, or -1.
int QARNCFileGetPair(const char *path, SzHash **hash);
// Loads lines split at any of the separator characters: all of them (the
// last duplicate wins) or, with wanted keys, just those (the first wins,
// reading stops when all are found); the hash's item count, or -1.
int QARNCFileGetKeys(const char *path, const SzList *wanted, SzHash **hash, const char *separators);
// Rewrites the file through a temporary file and rename: drops the lines of
// the keys in remove, replaces those of the keys in set, appends the rest of
// set.  Keys are taken out of the hashes as they are used.  The number of
// lines dropped or replaced plus keys appended, or -1.
int QARNCFileSetKeys(const char *path, SzHash *set, SzHash *remove, const char *format);
// Replaces the file's content by the pairs of hash (through a temporary
// file and rename); 0, or -1.
int QARNCFileSetPair(const char *path, const SzHash *hash, const char *format);
// Writes "[section]" (when given) and one formatted line per live pair in
// slot order; 0, or -1.  Keys and values must each fit on one line.
int QARNCSzHash2File(FILE *fp, const char *section, const SzHash *hash, const char *format);
// 1 when format holds "%s", '=', "%s" and a newline in this order (NULL is
// valid); 0 with 0x4000.
int QARNCFileCheckFormat(const char *format);

// (end: Sections and key sets of key/value files)
