/*
 * Checks the caller's range low..high against the list and hands it to the shared binary search.
 */
#include "list_internal.h"
#include "qarnc_err.h"

int QARNCSzListBinarySearch(const SzList *list, int high, int low, const char *str, int caseInsensitive)
{
    // A high of -1 is an empty range and is allowed; the search then returns ~0, meaning insert at
    // 0.
    if (!list || !str || high < -1 || high >= list->nItem || low < 0) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    return szListSearch(list, high, low, str, caseInsensitive != 0, nullptr);
}
