/*
 * Removes an item by shifting the later pointers down and returns its text, which stays in the
 * block.
 */
#include "list_internal.h"
#include "qarnc_err.h"

#include <cstring>

char *QARNCSzListRemove(SzList *list, int index)
{
    if (!list || index < 0 || index >= list->nItem) {
        QARNC_ERR(VelmErrBadParameter);
        return nullptr;
    }
    char *str = list->item[index];
    memmove(&list->item[index], &list->item[index + 1],
            static_cast<size_t>(list->nItem - index - 1) * kSzListItemSize);
    list->nItem--;
    // Only the pointer slot is freed; the string bytes stay until a rebuild drops them, so the
    // returned text remains readable until then.
    list->cbFree += kSzListItemSize;
    return str;
}
