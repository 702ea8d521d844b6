#include "list_internal.h"

int QARNCSzListFind(const SzList *list, const char *str)
{
    return szListFind(list, str, false);
}
