/*
 * Removes the first item; on an empty list, index 0 fails the check in QARNCSzListRemove.
 */
#include "qarnc_err.h"
#include "qarnc_list.h"

char *QARNCSzListRemoveHead(SzList *list)
{
    if (!list) {
        QARNC_ERR(VelmErrBadParameter);
        return nullptr;
    }
    return QARNCSzListRemove(list, 0);
}
