/*
 * Trims set, or space, tab, line feed and carriage return when set is NULL, from both ends of src.
 */
#include "string_internal.h"
#include "qarnc_err.h"
#include "qarnc_string.h"

int QARNCStrTrim(const char *src, char *dst, const char *set)
{
    const int length = qarncStrTrimSet(src, dst, set ? set : " \t\n\r", false);
    if (length < 0) {
        QARNC_ERR(VelmErrBadParameter);
    }
    return length;
}
