// Private helper of the Unicode functions.
#pragma once

// Converts UTF-8 text to upper-cased UTF-16 in a malloc'ed buffer that the
// caller frees.  The length in code units, or -1 with *err 0x8000 for text
// that is not UTF-8 or 0x0200 when memory runs out, for the public function
// to record under its own name; *err 0 when QARNCUnicodeUtf16StrUpper failed
// and has recorded its own.
int qarncUtf8ToUpperUtf16(const char *src, char16_t **out, int *err);
