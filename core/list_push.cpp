/*
 * Appends a text at the end; on a sorted list the insert puts it at its ordered place instead.
 */
#include "qarnc_err.h"
#include "qarnc_list.h"

int QARNCSzListPush(SzList **list, const char *str)
{
    if (!list || !*list || !str) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    return QARNCSzListInsert(list, (*list)->nItem, str);
}
