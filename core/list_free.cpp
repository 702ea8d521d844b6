/*
 * A list is a single malloc block, so one free releases the header, the items and the strings.
 */
#include "qarnc_list.h"

#include <cstdlib>

void QARNCSzListFree(SzList *list)
{
    free(list);
}
