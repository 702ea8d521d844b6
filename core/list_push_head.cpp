/*
 * Inserts a text at the front; on a sorted list the order decides its place.
 */
#include "qarnc_err.h"
#include "qarnc_list.h"

int QARNCSzListPushHead(SzList **list, const char *str)
{
    if (!list || !*list || !str) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    return QARNCSzListInsert(list, 0, str);
}
