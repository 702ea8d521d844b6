/*
 * A hash of 31 slots whose string pool holds at least 512 bytes.
 */
#include "qarnc_hash.h"

SzHash *QARNCSzHashAlloc(int cbStr)
{
    return QARNCSzHashAllocator(31, cbStr < 512 ? 512 : cbStr);
}
