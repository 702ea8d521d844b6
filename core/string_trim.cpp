#include "qarnc.h"
#include "string_internal.h"

#include <cstring>

int QARNCStrTrim(const char *src, char *dst, const char *set)
{
    if (!src) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    const size_t len = strlen(src);
    if (dst && qarncStrDestInside(src, len, dst)) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (!set) {
        set = " \t\n\r";
    }
    char *out = dst ? dst : const_cast<char *>(src);

    size_t begin = strspn(src, set);
    size_t end = len;
    while (end > begin && strchr(set, src[end - 1])) {
        end--;
    }
    const size_t kept = end - begin;
    memmove(out, src + begin, kept);
    out[kept] = '\0';
    return static_cast<int>(kept);
}
