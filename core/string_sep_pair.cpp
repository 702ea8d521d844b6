/*
 * Splits a key=value text at its first '=' and appends the trimmed key, then the trimmed value, to
 * *list; returns 0, or -1 with the error recorded.
 */
#include "string_internal.h"
#include "qarnc_err.h"
#include "qarnc_string.h"

#include <cstdlib>
#include <cstring>

int QARNCStrSepPair(const char *str, SzList **list)
{
    int err = 0;
    char *copy = qarncStrSplitCopy(str, list, &err);
    if (!copy) {
        QARNC_ERR(err);
        return -1;
    }
    int result = -1;
    char *value = copy;
    char *key = strsep(&value, "=");
    // strsep leaves value NULL when the text has no '='; a key that is empty after trimming is
    // refused as well.
    if (!value) {
        QARNC_ERR(VelmErrBadParameter);
    } else if (QARNCStrTrimSpace(key, nullptr) <= 0) {
        QARNC_ERR(VelmErrBadParameter);
    } else if (QARNCSzListPush(list, key) >= 0) {
        // The key stays in the list when the value cannot be appended.
        QARNCStrTrimSpace(value, nullptr);
        if (QARNCSzListPush(list, value) >= 0) {
            result = 0;
        }
    }
    free(copy);
    return result;
}
