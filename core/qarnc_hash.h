// The string hash (SzHash) of the core library.  The sources of the libraries
// that implement or use the topic include it; qarnc.h, with every topic, is for
// the tests and the fuzz harnesses.
#pragma once

#include "qarnc_list.h"

// ---------------------------------------------------------------------------
// String hash (SzHash)
// ---------------------------------------------------------------------------

// A string-to-string hash in one heap block: this header, nSlots slots
// (open addressing, linear probing) and behind them a string pool of cbStr
// bytes that grows upward from pNext.  A slot is empty when both pointers
// are NULL, live when key is set, removed when key is NULL but value is
// still set.  Functions that may rebuild the block take it by reference.
struct SzHashSlot {
    char *key;
    char *value;
};

struct SzHash {
    int cbStr;        // size of the string pool
    int cbFree;       // pool bytes not yet used
    int nSlots;
    int nItem;        // live pairs
    char *pNext;      // next free pool byte
    SzHashSlot slot[];
};

// 31 slots and a pool of max(cbStr, 512) bytes; NULL with 0x0200.
SzHash *QARNCSzHashAlloc(int cbStr);
// A zeroed hash of nSlots slots and a cbStr-byte pool; NULL with 0x0200.
SzHash *QARNCSzHashAllocator(int nSlots, int cbStr);
void QARNCSzHashFree(SzHash *hash);
// The value of key, or NULL; valid until the next change of the hash.
char *QARNCSzHashGetValue(const SzHash *hash, const char *key);
// Inserts or replaces; may rebuild the block and update *hash.  The slot
// index, or -1 (the caller's hash then unchanged).
int QARNCSzHashSetValue(SzHash **hash, const char *key, const char *value);
// Marks the slot removed and returns the old value pointer; NULL if absent.
char *QARNCSzHashRemoveKey(SzHash *hash, const char *key);
// Appends every live key in slot order to *list, or with list NULL only
// counts them; the count, or -1.
int QARNCSzHashEnumKey(const SzHash *hash, SzList **list);
// (end: String hash (SzHash))
