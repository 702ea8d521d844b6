#include "qarnc.h"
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
    char16_t *upperA = nullptr;
    if (qarncUtf8ToUpperUtf16(a, &upperA) < 0) {
        return -2;
    }
    char16_t *upperB = nullptr;
    if (qarncUtf8ToUpperUtf16(b, &upperB) < 0) {
        free(upperA);
        return -2;
    }
    UCollationResult r = ucol_strcoll(collator, upperA, -1, upperB, -1);
    free(upperA);
    free(upperB);
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}
