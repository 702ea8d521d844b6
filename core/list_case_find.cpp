/*
 * Finds a text ignoring case; a list sorted by strcmp is refused, because its order cannot guide
 * this search.
 */
#include "list_internal.h"
#include "qarnc_err.h"

int QARNCSzListCaseFind(const SzList *list, const char *str)
{
    if (szListFindRefuses(list, str, true)) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    return szListFind(list, str, true);
}
