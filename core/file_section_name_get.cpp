/*
 * Copies a section line's name, the bytes after its first byte up to its last ']', into buf;
 * returns 1, or 0 when the line is no section or buf is too small.
 */
#include "qarnc_section.h"

#include <cstdio>
#include <cstring>

int QARNCFileSectionNameGet(const char *line, int len, char *buf, int size)
{
    if (buf == nullptr || size <= 0 || QARNCFileLineIsSection(line, len) != 1) {
        return 0;
    }
    const char *close = static_cast<const char *>(memrchr(line, ']', strnlen(line, static_cast<size_t>(len))));
    // For "[abc]" the last ']' is at offset 4, so nameLen is 3 and size must be at least 4 to hold
    // the terminator.
    int nameLen = static_cast<int>(close - line) - 1;
    if (nameLen >= size) {
        return 0;
    }
    snprintf(buf, static_cast<size_t>(size), "%.*s", nameLen, line + 1);
    return 1;
}
