/*
 * Returns the item's pointer into the block; a gap item reads as empty text.
 */
#include "qarnc_err.h"
#include "qarnc_list.h"

char *QARNCSzListGet(const SzList *list, int index)
{
    if (!list || index < 0 || index >= list->nItem) {
        QARNC_ERR(VelmErrBadParameter);
        return nullptr;
    }
    return list->item[index];
}
