/*
 * Lowers the case of each byte of src, into dst when given or else in place, and refuses a dst
 * that is too small or lies inside src.
 */
#include "qarnc_err.h"
#include "qarnc_string.h"
#include "string_internal.h"

#include <cctype>
#include <cstring>

char *QARNCStrCaseLower(const char *src, int /*unused*/, char *dst, int dstSize)
{
    if (!src) {
        QARNC_ERR(VelmErrBadParameter);
        return nullptr;
    }
    const size_t len = strlen(src);
    if (dst) {
        // Room for the terminator is needed: "abc" needs a dstSize of at least 4.
        if (dstSize < 0 || len + 1 > static_cast<size_t>(dstSize)) {
            QARNC_ERR(VelmErrBufferTooSmall);
            return nullptr;
        }
        if (qarncStrDestInside(src, len, dst)) {
            QARNC_ERR(VelmErrBadParameter);
            return nullptr;
        }
    }
    char *out = dst ? dst : const_cast<char *>(src);
    // Running to i == len copies the terminator too.
    for (size_t i = 0; i <= len; i++) {
        out[i] = static_cast<char>(tolower(static_cast<unsigned char>(src[i])));
    }
    return out;
}
