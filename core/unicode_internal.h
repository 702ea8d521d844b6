// Private helper of the Unicode functions.
#pragma once

// Converts UTF-8 text to upper-cased UTF-16 in a malloc'ed buffer that the
// caller frees.  The length in code units, or -1 with the record set (0x8000
// for text that is not UTF-8, 0x0200 when memory runs out).
int qarncUtf8ToUpperUtf16(const char *src, char16_t **out);
