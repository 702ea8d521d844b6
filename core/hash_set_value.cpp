#include "hash_internal.h"

#include <climits>
#include <cstdlib>
#include <cstring>

// key and value may point into the hash itself (a value read back from it):
// they are copied before a replaced block is freed, and moved, not copied,
// when a shorter value overwrites the old one in place.
int QARNCSzHashSetValue(SzHash **ref, const char *key, const char *value)
{
    if (ref == nullptr || *ref == nullptr || key == nullptr || value == nullptr) {
        return -1;
    }
    SzHash *hash = *ref;
    size_t kl = strlen(key) + 1;
    size_t vl = strlen(value) + 1;
    if (kl + vl > INT_MAX / 2) {
        return -1;
    }
    int at = qarncSzHashFreeSlot(hash, key);
    bool grow = false;
    if (at < 0) {
        // Every slot holds another key: only more slots make room.
        if (hash->nSlots <= 0) {
            return -1;
        }
        grow = true;
    }

    if (at >= 0 && hash->slot[at].key != nullptr) {
        SzHashSlot &s = hash->slot[at];
        if (vl <= strlen(s.value) + 1) {
            memmove(s.value, value, vl);
            return at;
        }
        SzHash *fresh = qarncSzHashReserve(hash, static_cast<long>(vl), false);
        if (fresh == nullptr) {
            return -1;
        }
        if (fresh != hash) {
            at = qarncSzHashFind(fresh, key);
        }
        char *p = fresh->pNext;
        memcpy(p, value, vl);
        fresh->slot[at].value = p;
        fresh->pNext = p + vl;
        fresh->cbFree -= static_cast<int>(vl);
        if (fresh != hash) {
            free(hash);
            *ref = fresh;
        }
        return at;
    }

    SzHash *fresh = qarncSzHashReserve(hash, static_cast<long>(kl + vl), grow);
    if (fresh == nullptr) {
        return -1;
    }
    if (fresh != hash) {
        at = qarncSzHashFreeSlot(fresh, key);
        if (at < 0) {
            free(fresh);
            return -1;
        }
    }
    char *p = fresh->pNext;
    memcpy(p, key, kl);
    memcpy(p + kl, value, vl);
    fresh->slot[at].key = p;
    fresh->slot[at].value = p + kl;
    fresh->nItem++;
    fresh->pNext = p + kl + vl;
    fresh->cbFree -= static_cast<int>(kl + vl);
    if (fresh != hash) {
        free(hash);
        *ref = fresh;
    }
    return at;
}
