/*
 * Gives the string hash open addressing with linear probing: a slot with a key is live, one with
 * only a value left was removed, and one with neither was never used. Find and FreeSlot both start
 * at the key's home slot, and Reserve rebuilds the table through FreeSlot, copying only live
 * pairs.
 */
#include "hash_internal.h"
#include "qarnc_err.h"

#include <climits>
#include <cstdint>
#include <cstring>

int qarncSzHashSlotOf(const SzHash *hash, const char *key)
{
    if (key == nullptr || hash->nSlots <= 0) {
        return -1;
    }
    uint32_t sum = 0;
    for (size_t i = 0; key[i] != '\0'; ++i) {
        // For "ab" the sum is 97 + (98 << 8) = 25185, which with 31 slots gives home slot 25185 %
        // 31 = 13.
        sum += static_cast<uint32_t>(static_cast<unsigned char>(key[i])) << ((i & 3) * 8);
    }
    return static_cast<int>(sum % static_cast<uint32_t>(hash->nSlots));
}

static inline int nextSlot(const SzHash *hash, int i)
{
    // Probing wraps from the last slot back to slot 0.
    return i + 1 == hash->nSlots ? 0 : i + 1;
}

int qarncSzHashFind(const SzHash *hash, const char *key)
{
    int start = qarncSzHashSlotOf(hash, key);
    if (start < 0) {
        return -1;
    }
    int i = start;
    // Each slot is visited at most once, so a table full of other keys ends in -1 after one lap.
    do {
        const SzHashSlot &s = hash->slot[i];
        if (s.key != nullptr) {
            if (strcmp(s.key, key) == 0) {
                return i;
            }
        } else if (s.value == nullptr) {
            // A never-used slot ends the chain; a removed slot keeps its value and is stepped
            // over.
            return -1;
        }
        i = nextSlot(hash, i);
    } while (i != start);
    return -1;
}

int qarncSzHashFreeSlot(const SzHash *hash, const char *key)
{
    int start = qarncSzHashSlotOf(hash, key);
    if (start < 0) {
        return -1;
    }
    const SzHashSlot &home = hash->slot[start];
    // The home slot is taken when it holds the key or was never used.
    if (home.key != nullptr ? strcmp(home.key, key) == 0 : home.value == nullptr) {
        return start;
    }
    // A removed home slot is not reused; the first free slot further on is.
    int remembered = -1;
    for (int i = nextSlot(hash, start); i != start; i = nextSlot(hash, i)) {
        const SzHashSlot &s = hash->slot[i];
        if (s.key != nullptr) {
            if (strcmp(s.key, key) == 0) {
                return i;
            }
            continue;
        }
        if (remembered < 0) {
            remembered = i;
        }
        // The search stops at the first never-used slot, so a removed slot before it is reused; -1
        // only comes back when every slot beyond home holds another key.
        if (s.value == nullptr) {
            break;
        }
    }
    return remembered;
}

SzHash *qarncSzHashReserve(SzHash *hash, long need, bool grow)
{
    long slots = hash->nSlots;
    float ratio = static_cast<float>(hash->nSlots - hash->nItem) / static_cast<float>(hash->nSlots);
    // Below 0.25 means over three quarters full; 31 slots with 24 items give 7/31, about 0.23, so
    // 31 * 4 - 5 = 119 slots.
    if (ratio < 0.25f || grow) {
        slots = static_cast<long>(hash->nSlots) * 4 - 5;
        // Tiny tables would otherwise shrink or stay full.
        if (slots <= hash->nSlots) {
            // With one slot, 1 * 4 - 5 = -1, so the table goes to 2.
            slots = static_cast<long>(hash->nSlots) + 1;
        }
    }
    long pool = hash->cbStr;
    if (hash->cbFree <= need) {
        long per = hash->nItem > 0
            ? static_cast<long>(static_cast<float>(hash->cbStr) / static_cast<float>(hash->nItem))
            : need;
        // The pool grows by the average bytes per pair times the free slots, plus need: 512 bytes
        // over 8 pairs in 31 slots give 512 + 64 * 23 + need.
        pool = hash->cbStr + per * (hash->nSlots - hash->nItem) + need;
    }
    // Nothing to change: the caller keeps using the same block.
    if (slots == hash->nSlots && pool == hash->cbStr) {
        return hash;
    }
    if (slots > INT_MAX / 16 || pool > INT_MAX || 24 + 16 * slots + pool > INT_MAX) {
        QARNC_ERR(VelmErrOutOfMemory);
        return nullptr;
    }
    SzHash *fresh = QARNCSzHashAllocator(static_cast<int>(slots), static_cast<int>(pool));
    if (fresh == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < hash->nSlots; ++i) {
        const SzHashSlot &s = hash->slot[i];
        if (s.key == nullptr) {
            continue;
        }
        // Only live pairs are copied, so removed slots vanish; each key is stored with its value
        // right after it.
        int at = qarncSzHashFreeSlot(fresh, s.key);
        size_t kl = strlen(s.key) + 1;
        size_t vl = strlen(s.value) + 1;
        char *p = fresh->pNext;
        memcpy(p, s.key, kl);
        memcpy(p + kl, s.value, vl);
        fresh->slot[at].key = p;
        fresh->slot[at].value = p + kl;
        fresh->pNext = p + kl + vl;
        fresh->cbFree -= static_cast<int>(kl + vl);
        fresh->nItem++;
    }
    return fresh;
}
