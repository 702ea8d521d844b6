#include "qarnc.h"

#include <cstdlib>

void QARNCSzHashFree(SzHash *hash)
{
    free(hash);
}
