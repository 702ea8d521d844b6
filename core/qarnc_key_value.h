// Key/value files of the core library: one key's value read, written and
// compared.  The sources of the libraries that implement or use the topic
// include it; qarnc.h, with every topic, is for the tests and the fuzz
// harnesses.
#pragma once

// ---------------------------------------------------------------------------
// Key/value files
// ---------------------------------------------------------------------------

// Key/value files: lines "key=value"; a line whose first character is ';'
// or '#' is a comment; the key is the first non-empty text between '='
// signs, the value the rest of the line; both are compared and returned
// trimmed of blanks and of one pair of double quotes.  A key line without
// '=' or with nothing after it reads as absent.  Duplicate keys: the first
// line counts; the writer replaces the first and drops the others.

// Copies key's value into buf (size bytes) and returns its length + 1;
// 0 with 0x2000 when absent; -1 on failure (0x0100 when it does not fit,
// buf then untouched).  buf NULL with size 0 asks for the length only.
// flags bit 0: the last matching line counts instead of the first.
int QARNCFileGetKeyValue(const char *path, const char *key, char *buf, int size, int flags);
// QARNCFileGetKeyValue of the file at name below the open directory dirfd,
// opened as QARNCFileOpenAt opens it: a link, a ".." or another kind of
// entry on the way fails (-1, 0x0A00; a missing file 0x0900).
int QARNCFileGetKeyValueAt(int dirfd, const char *name, const char *key, char *buf, int size, int flags);
// Writes key (replacing its line or appending one) through a temporary file
// and rename, keeping owner, group and mode; 1, or -1.  format takes key
// and value as two "%s" (NULL: "%s=%s\n").  An empty key, a key or value
// with a line break, and a key that would not read back as itself (one with
// '=', a leading ';' or '#', or surrounding blanks or double quotes) are
// refused with 0x0D00.
int QARNCFileSetKeyValue(const char *path, const char *key, const char *value, const char *format);
// 1 when key's value equals expected ignoring ASCII case, 0 when it differs
// or on failure, defaultValue when the key is absent.
int QARNCFileCheckKeyValue(const char *path, const char *key, const char *expected, int defaultValue);
// 1 when line is no comment and its key equals key; 0 otherwise.  Cuts line
// at '=' (pass a copy).
int QARNCFileLineKeyMatch(char *line, const char *key);

// (end: Key/value files)
