/*
 * Finds a text by strcmp; a case-sorted list is refused, because its order cannot guide this
 * search.
 */
#include "list_internal.h"
#include "qarnc_err.h"

int QARNCSzListFind(const SzList *list, const char *str)
{
    if (szListFindRefuses(list, str, false)) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    return szListFind(list, str, false);
}
