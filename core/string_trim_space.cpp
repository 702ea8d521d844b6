#include "string_internal.h"
#include "qarnc_err.h"
#include "qarnc_string.h"

int QARNCStrTrimSpace(const char *src, char *dst)
{
    // Tab, line feed, carriage return and space; not vertical tab or form feed.
    const int length = qarncStrTrimSet(src, dst, " \t\n\r", true);
    if (length < 0) {
        QARNC_ERR(VelmErrBadParameter);
    }
    return length;
}
