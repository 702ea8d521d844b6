/*
 * Replaces the first occurrence of oldText in src with newText, writing into dst, or in place when
 * dst is NULL or equal to src; returns 1 when replaced, 0 with nothing written when oldText is
 * absent, and -1 with the error recorded.
 */
#include "qarnc_err.h"
#include "qarnc_string.h"

#include <cstdint>
#include <cstring>

int QARNCStrReplace(const char *src, const char *oldText, const char *newText, char *dst, int size)
{
    if (!src || !oldText || !newText) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    const long long srcLen = static_cast<long long>(strlen(src));
    const long long oldLen = static_cast<long long>(strlen(oldText));
    const long long newLen = static_cast<long long>(strlen(newText));
    // This check runs before the search: src "abc", oldText "b" and newText "xyz" need 3 + 1 + 3 -
    // 1 = 6 bytes, so a size of 5 fails even where no "b" would be found.
    if (srcLen + 1 + newLen - oldLen > size) {
        QARNC_ERR(VelmErrBufferTooSmall);
        return -1;
    }
    if (dst == src) {
        dst = nullptr;
    }
    if (dst) {
        // Writing the result over the source while reading it would garble it.
        const auto s = reinterpret_cast<uintptr_t>(src);
        const auto d = reinterpret_cast<uintptr_t>(dst);
        // Any overlap between src with its terminator and the size bytes at dst is refused.
        if (d < s + static_cast<uintptr_t>(srcLen) + 1 && s < d + static_cast<uintptr_t>(size)) {
            QARNC_ERR(VelmErrBadParameter);
            return -1;
        }
    }
    const char *found = strstr(src, oldText);
    if (!found) {
        return 0;
    }
    const size_t before = static_cast<size_t>(found - src);
    const char *rest = found + oldLen;
    const size_t restBytes = strlen(rest) + 1;
    if (dst) {
        // Pieces of one string: restBytes, copied last, counts the terminator.
        memcpy(dst, src, before);
        memcpy(dst + before, newText, newLen);  // NOLINT(bugprone-not-null-terminated-result)
        memcpy(dst + before + newLen, rest, restBytes);
    } else {
        char *text = const_cast<char *>(src);
        // The tail, with its terminator, moves first so that a longer newText does not overwrite
        // it before it is moved.
        memmove(text + before + newLen, rest, restBytes);
        memmove(text + before, newText, newLen);  // NOLINT(bugprone-not-null-terminated-result)
    }
    return 1;
}
