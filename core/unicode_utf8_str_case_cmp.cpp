/*
 * Compares two UTF-8 texts without regard to case by upper-casing each into UTF-16 and ordering
 * them with the shared root collator. It maps the result to -1, 0 or 1, and returns -2 for null,
 * invalid or unconvertible input.
 */
#include "qarnc_err.h"
#include "qarnc_string.h"
#include "unicode_internal.h"

#include <cstdlib>
#include <unicode/ucol.h>

int QARNCUnicodeUtf8StrCaseCmp(const char *a, const char *b)
{
    if (!a || !b) {
        QARNC_ERR(VelmErrBadParameter);
        return -2;
    }
    UCollator *collator = QARNCUnicodeOpenCollator();
    if (!collator) {
        return -2;
    }
    int err = 0;
    char16_t *upperA = nullptr;
    if (qarncUtf8ToUpperUtf16(a, &upperA, &err) < 0) {
        // An err of 0 means QARNCUnicodeUtf16StrUpper has already recorded its own error, so the
        // code is not recorded twice.
        if (err != 0) {
            QARNC_ERR(err);
        }
        return -2;
    }
    char16_t *upperB = nullptr;
    if (qarncUtf8ToUpperUtf16(b, &upperB, &err) < 0) {
        if (err != 0) {
            QARNC_ERR(err);
        }
        free(upperA);
        return -2;
    }
    UCollationResult r = ucol_strcoll(collator, upperA, -1, upperB, -1);
    free(upperA);
    free(upperB);
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}
