#include "qarnc.h"

#include <cstdlib>

void QARNCSzListFree(SzList *list)
{
    free(list);
}
