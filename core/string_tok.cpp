/*
 * Splits str at delim characters into *list, dropping empty tokens, and records any returned
 * error.
 */
#include "string_internal.h"
#include "qarnc_err.h"
#include "qarnc_string.h"

int QARNCStrTok(const char *str, const char *delim, SzList **list)
{
    int err = 0;
    const int count = qarncStrSplit(str, delim, list, true, &err);
    if (count < 0 && err != 0) {
        QARNC_ERR(err);
    }
    return count;
}
