/*
 * Converts UTF-8 text to UTF-16 in a scratch buffer, then hands it to QARNCUnicodeUtf16StrUpper
 * with a fresh buffer that the upper-casing call may grow. It returns the upper-cased buffer and
 * its length, or -1 with an error code in *err.
 */
#include "unicode_internal.h"
#include "qarnc_err.h"
#include "qarnc_string.h"

#include <cstdlib>
#include <cstring>
#include <unicode/ustring.h>

int qarncUtf8ToUpperUtf16(const char *src, char16_t **out, int *err)
{
    *err = 0;
    const size_t len = strlen(src);
    // UTF-8 never needs more UTF-16 code units than it has bytes.
    if (len > (INT32_MAX - 1) / 4) {
        *err = VelmErrOutOfMemory;
        return -1;
    }
    // The capacity is 2 * len + 1 units, for example 7 for three bytes. That always leaves room
    // for the terminator, so the not-terminated warning below never comes from a short buffer.
    const int32_t capacity = static_cast<int32_t>(2 * (len + 1) - 1);
    auto *utf16 = static_cast<UChar *>(malloc(sizeof(UChar) * capacity));
    if (!utf16) {
        *err = VelmErrOutOfMemory;
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t converted = 0;
    u_strFromUTF8(utf16, capacity, &converted, src, -1, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) {
        free(utf16);
        *err = VelmErrUnicode;
        return -1;
    }
    // If upper-casing lengthens the text beyond this buffer, QARNCUnicodeUtf16StrUpper grows it
    // with realloc.
    const int32_t upperCapacity = 2 * converted + 1;
    auto *upper = static_cast<UChar *>(malloc(sizeof(UChar) * upperCapacity));
    if (!upper) {
        free(utf16);
        *err = VelmErrOutOfMemory;
        return -1;
    }
    int length = QARNCUnicodeUtf16StrUpper(utf16, &upper, upperCapacity);
    free(utf16);
    if (length < 0) {
        free(upper);
        return -1;
    }
    *out = upper;
    return length;
}
