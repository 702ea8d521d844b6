/*
 * Allocates a string hash as one zeroed block of header, slot array and string pool, with pNext
 * starting at the pool just past the last slot.
 */
#include "qarnc_err.h"
#include "qarnc_hash.h"

#include <cstdlib>

SzHash *QARNCSzHashAllocator(int nSlots, int cbStr)
{
    // Keeps the block size within INT_MAX; 31 slots and 512 pool bytes give 24 + 496 + 512 = 1032
    // bytes.
    if (nSlots < 0 || cbStr < 0 || nSlots > (0x7fffffff - 24 - cbStr) / 16) {
        QARNC_ERR(VelmErrOutOfMemory);
        return nullptr;
    }
    size_t size = 24 + 16 * static_cast<size_t>(nSlots) + static_cast<size_t>(cbStr);
    auto *hash = static_cast<SzHash *>(calloc(1, size));
    if (hash == nullptr) {
        QARNC_ERR(VelmErrOutOfMemory);
        return nullptr;
    }
    hash->cbStr = cbStr;
    hash->cbFree = cbStr;
    hash->nSlots = nSlots;
    hash->nItem = 0;
    hash->pNext = reinterpret_cast<char *>(&hash->slot[nSlots]);
    return hash;
}
