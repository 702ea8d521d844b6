/*
 * Splits str at each delim character into *list, keeping empty tokens.
 */
#include "string_internal.h"

int QARNCStrSep(const char *str, const char *delim, SzList **list)
{
    return qarncStrSplit(str, delim, list, false);
}
