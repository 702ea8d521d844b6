/*
 * Upper-cases NUL-terminated UTF-16 with the root locale into a malloc'ed buffer owned by the
 * caller, and returns the length without the terminator. If the first try overflows or fills the
 * buffer exactly, the buffer is grown to length + 1 units and the conversion runs again. For
 * example, "abc" with capacity 3 gets the not-terminated warning, grows to 4 units and ends as
 * "ABC" with its terminator.
 */
#include "qarnc_err.h"
#include "qarnc_string.h"

#include <cstdlib>
#include <unicode/ustring.h>

int QARNCUnicodeUtf16StrUpper(const char16_t *src, char16_t **buf, int capacity)
{
    if (!buf || !*buf || capacity <= 0 || !src) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strToUpper(*buf, capacity, src, -1, "", &status);
    // A result that fills the buffer exactly has no terminator, and the
    // collator reads the text up to its terminator: treat it as too small.
    const bool tooSmall =
        status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING;
    if (U_SUCCESS(status) && !tooSmall) {
        return length;
    }
    // A failure other than a short buffer is a Unicode error and is not retried.
    if (!tooSmall && length < capacity) {
        QARNC_ERR(VelmErrUnicode);
        return -1;
    }
    if (length < 0 || length >= INT32_MAX) {
        QARNC_ERR(VelmErrUnicode);
        return -1;
    }
    const size_t bytes = sizeof(char16_t) * (static_cast<size_t>(length) + 1);
    auto *grown = static_cast<char16_t *>(realloc(*buf, bytes));
    // If realloc fails, *buf keeps its old block, which the caller still owns and frees.
    if (!grown) {
        QARNC_ERR(VelmErrOutOfMemory);
        return -1;
    }
    *buf = grown;
    status = U_ZERO_ERROR;
    length = u_strToUpper(*buf, length + 1, src, -1, "", &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
        QARNC_ERR(VelmErrUnicode);
        return -1;
    }
    return length;
}
