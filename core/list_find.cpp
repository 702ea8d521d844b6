#include "list_internal.h"

int QARNCSzListFind(const SzList *list, const char *str)
{
    if (!list || !str || list->type == SzListCaseSorted) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (list->type == SzListSorted) {
        int at = szListSearch(list, list->nItem - 1, 0, str, false, nullptr);
        return at >= 0 ? at : -1;
    }
    return szListLinearFind(list, str, false);
}
