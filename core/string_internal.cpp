/*
 * Shared workers of the trim and split functions: trimming a character set from both ends of a
 * text, and splitting a writable copy of a text into a string list, with error codes handed back
 * to the caller rather than recorded.
 */
#include "string_internal.h"
#include "qarnc_err.h"
#include "qarnc_string.h"

#include <cstdlib>
#include <cstring>

int qarncStrTrimSet(const char *src, char *dst, const char *set, bool dropQuotes)
{
    if (!src) {
        return -1;
    }
    const size_t len = strlen(src);
    if (dst && qarncStrDestInside(src, len, dst)) {
        return -1;
    }
    char *out = dst ? dst : const_cast<char *>(src);

    size_t begin = strspn(src, set);
    size_t end = len;
    while (end > begin && strchr(set, src[end - 1])) {
        end--;
    }
    // With set " ", src `  "hi" ` (length 7) gives begin 2 and end 6, then the quotes give begin 3
    // and end 5, so 2 bytes, hi, are kept; a lone quote is never dropped.
    if (dropQuotes && end - begin > 1 && src[begin] == '"' && src[end - 1] == '"') {
        begin++;
        end--;
    }
    const size_t kept = end - begin;
    memmove(out, src + begin, kept);
    out[kept] = '\0';
    return static_cast<int>(kept);
}

char *qarncStrSplitCopy(const char *str, SzList **list, int *err)
{
    if (!str || !list || !*list) {
        *err = VelmErrBadParameter;
        return nullptr;
    }
    // strsep writes terminators into the text, so the split works on a copy.
    char *copy = strdup(str);
    if (!copy) {
        *err = VelmErrOutOfMemory;
    }
    return copy;
}

int qarncStrSplit(const char *str, const char *delim, SzList **list, bool skipEmpty, int *err)
{
    *err = 0;
    if (!delim) {
        *err = VelmErrBadParameter;
        return -1;
    }
    char *copy = qarncStrSplitCopy(str, list, err);
    if (!copy) {
        return -1;
    }
    int count = 0;
    char *cursor = copy;
    for (;;) {
        char *token = skipEmpty ? QARNCStrSepSkipEmpty(&cursor, delim) : strsep(&cursor, delim);
        if (!token) {
            break;
        }
        // The list function records its own error, so *err stays 0 here.
        if (QARNCSzListPush(list, token) < 0) {
            count = -1;
            break;
        }
        count++;
    }
    free(copy);
    return count;
}
