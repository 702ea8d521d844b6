#include "qarnc.h"
#include "string_internal.h"

#include <cstring>

namespace {

bool isSpace(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

} // namespace

int QARNCStrTrimSpace(const char *src, char *dst)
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
    char *out = dst ? dst : const_cast<char *>(src);

    size_t begin = 0;
    while (begin < len && isSpace(src[begin])) {
        begin++;
    }
    size_t end = len;
    while (end > begin && isSpace(src[end - 1])) {
        end--;
    }
    if (end - begin > 1 && src[begin] == '"' && src[end - 1] == '"') {
        begin++;
        end--;
    }
    const size_t kept = end - begin;
    memmove(out, src + begin, kept);
    out[kept] = '\0';
    return static_cast<int>(kept);
}
