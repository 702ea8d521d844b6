/*
 * Upper-cases a UTF-8 string by building an upper-case UTF-16 copy and converting it back to
 * UTF-8. Returns the byte length of the result. A size of 0 only measures the result, and a result
 * that does not fit leaves dst empty but still reports its length.
 */
#include "qarnc_err.h"
#include "qarnc_string.h"
#include "unicode_internal.h"

#include <cstdlib>
#include <cstring>
#include <unicode/ustring.h>

int QARNCUnicodeUtf8StrUpper(const char *src, char *dst, int size)
{
    // dst may be null only when size is 0, which is the measuring call.
    if (!src || size < 0 || (size > 0 && !dst)) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (*src == '\0') {
        if (size > 0) {
            dst[0] = '\0';
        }
        return 0;
    }
    char16_t *upper = nullptr;
    int err = 0;
    const int length = qarncUtf8ToUpperUtf16(src, &upper, &err);
    if (length < 0) {
        if (err != 0) {
            QARNC_ERR(err);
        }
        return -1;
    }
    // At most three UTF-8 bytes per UTF-16 code unit.
    const size_t capacity = 6 * static_cast<size_t>(length) + 1;
    if (capacity > INT32_MAX) {
        free(upper);
        QARNC_ERR(VelmErrOutOfMemory);
        return -1;
    }
    char *utf8 = static_cast<char *>(malloc(capacity));
    if (!utf8) {
        free(upper);
        QARNC_ERR(VelmErrOutOfMemory);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t bytes = 0;
    u_strToUTF8(utf8, static_cast<int32_t>(capacity), &bytes, upper, length, &status);
    free(upper);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
        free(utf8);
        QARNC_ERR(VelmErrUnicode);
        return -1;
    }
    if (size > 0) {
        // A result of equal length leaves no room for the terminator: with size 5 and a 5-byte
        // result, dst becomes empty and 5 is returned.
        if (bytes >= size) {
            dst[0] = '\0';
        } else {
            memcpy(dst, utf8, static_cast<size_t>(bytes) + 1);
        }
    }
    free(utf8);
    return bytes;
}
