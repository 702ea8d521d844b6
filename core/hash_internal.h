// Probing and growth of the string hash, shared by its public functions.
#pragma once
#include "qarnc_hash.h"

// The home slot of key: the key's bytes summed as little-endian 32-bit
// words (the last partial word padded with zeros), modulo nSlots; -1 for a
// NULL key or a hash without slots.
int qarncSzHashSlotOf(const SzHash *hash, const char *key);

// The live slot that holds key, or -1.
int qarncSzHashFind(const SzHash *hash, const char *key);

// The slot that holds key, or the slot where it would be inserted, or -1.
int qarncSzHashFreeSlot(const SzHash *hash, const char *key);

// Makes room for `need` more pool bytes and one more pair.  Returns hash
// itself when it has room, otherwise a rebuilt copy holding the live pairs
// (the old block is NOT freed, so that strings the caller passed from it
// stay readable until the caller has copied them), or NULL (0x0200).
// `grow` asks for more slots even when the fill ratio would not.
SzHash *qarncSzHashReserve(SzHash *hash, long need, bool grow);
