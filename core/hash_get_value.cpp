/*
 * The returned value points into the hash's own pool, or is null.
 */
#include "hash_internal.h"

char *QARNCSzHashGetValue(const SzHash *hash, const char *key)
{
    if (hash == nullptr || key == nullptr) {
        return nullptr;
    }
    int i = qarncSzHashFind(hash, key);
    return i < 0 ? nullptr : hash->slot[i].value;
}
