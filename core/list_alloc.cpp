/*
 * Allocates one block that holds the header, the item pointers and the string bytes, set up empty
 * and unsorted; a size below the minimum is raised to it.
 */
#include "list_internal.h"
#include "qarnc_err.h"

#include <cstdlib>

SzList *QARNCSzListAlloc(int size)
{
    int cbTotal = size < kSzListMinSize ? kSzListMinSize : size;
    auto *list = static_cast<SzList *>(malloc(cbTotal));
    if (!list) {
        QARNC_ERR(VelmErrOutOfMemory);
        return nullptr;
    }
    szListInitBlock(list, cbTotal, SzListUnsorted);
    return list;
}
