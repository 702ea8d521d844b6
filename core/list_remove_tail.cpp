/*
 * Removes the last item; on an empty list, the index -1 is refused as a bad parameter.
 */
#include "qarnc_err.h"
#include "qarnc_list.h"

char *QARNCSzListRemoveTail(SzList *list)
{
    if (!list) {
        QARNC_ERR(VelmErrBadParameter);
        return nullptr;
    }
    return QARNCSzListRemove(list, list->nItem - 1);
}
