/*
 * One free releases slots, keys and values, which share one block.
 */
#include "qarnc_hash.h"

#include <cstdlib>

void QARNCSzHashFree(SzHash *hash)
{
    free(hash);
}
