#include "list_internal.h"

int QARNCSzListCaseFind(const SzList *list, const char *str)
{
    if (!list || !str || list->type == SzListSorted) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (list->type == SzListCaseSorted) {
        int at = szListSearch(list, list->nItem - 1, 0, str, true, nullptr);
        return at >= 0 ? at : -1;
    }
    return szListLinearFind(list, str, true);
}
