#include "string_internal.h"

int QARNCStrTok(const char *str, const char *delim, SzList **list)
{
    return qarncStrSplit(str, delim, list, true);
}
