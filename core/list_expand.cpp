/*
 * Copies the list into a block twice the size, frees the old block and returns the new one; texts
 * read from the old block are gone.
 */
#include "list_internal.h"
#include "qarnc_err.h"

#include <cstdlib>

SzList *QARNCSzListExpand(SzList *list)
{
    if (!list) {
        QARNC_ERR(VelmErrBadParameter);
        return nullptr;
    }
    // Above INT_MAX / 2 the doubled size would overflow int, so that case is reported as out of
    // memory.
    SzList *grown = list->cbTotal > INT_MAX / 2 ? nullptr : szListRebuild(list, list->cbTotal * 2);
    if (!grown) {
        QARNC_ERR(VelmErrOutOfMemory);
        return nullptr;
    }
    free(list);
    return grown;
}
