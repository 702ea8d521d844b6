/*
 * Drops the gap items left by inserts past the end, keeping the other items in order, and returns
 * how many were dropped.
 */
#include "list_internal.h"
#include "qarnc_err.h"

int QARNCSzListCompact(SzList *list)
{
    if (!list) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    int kept = 0;
    for (int i = 0; i < list->nItem; i++) {
        if (!szListIsGap(list, i)) {
            list->item[kept++] = list->item[i];
        }
    }
    int removed = list->nItem - kept;
    list->nItem = kept;
    // Gaps own no string bytes, so only their pointer slots go back to the free count.
    list->cbFree += removed * kSzListItemSize;
    return removed;
}
