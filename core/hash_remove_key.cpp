#include "hash_internal.h"

// The value pointer stays in the slot, so probe chains through it go on.
char *QARNCSzHashRemoveKey(SzHash *hash, const char *key)
{
    if (hash == nullptr || key == nullptr) {
        return nullptr;
    }
    int i = qarncSzHashFind(hash, key);
    if (i < 0) {
        return nullptr;
    }
    hash->slot[i].key = nullptr;
    hash->nItem--;
    return hash->slot[i].value;
}
