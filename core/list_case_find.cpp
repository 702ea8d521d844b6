#include "list_internal.h"

int QARNCSzListCaseFind(const SzList *list, const char *str)
{
    return szListFind(list, str, true);
}
