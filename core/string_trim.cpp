#include "string_internal.h"

int QARNCStrTrim(const char *src, char *dst, const char *set)
{
    return qarncStrTrimSet(src, dst, set ? set : " \t\n\r", false);
}
