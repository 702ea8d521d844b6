#include "file_key_value_internal.h"

#include <cstdio>

int qarncKvPrintPair(FILE *fp, const char *format, const char *key, const char *value)
{
    // The format is the caller's, so the compiler has no literal to check
    // the two strings against; qarncKvFormatTakesTwoStrings has checked it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    return fprintf(fp, format, key, value);
#pragma GCC diagnostic pop
}
