/*
 * Empties the list in place, keeping its block, its size and its type.
 */
#include "list_internal.h"

void QARNCSzListClear(SzList *list)
{
    if (!list) {
        return;
    }
    list->nItem = 0;
    list->cbFree = list->cbTotal - kSzListHeaderSize;
    list->pStrTop = szListBlockEnd(list);
}
