/*
 * Unit tests for the SzHash string table: a header, then open-addressed slots, then a pool that
 * holds key and value bytes, all in one block. A rebuild replaces that block, and
 * QARNCSzHashSetValue stores the new one through the address it is given, so each test reads h.h
 * again after a set. The tests fix the word-sum hash and the rebuild points and slot counts. They
 * also fix how the pool grows, the holes that removals leave in probe chains, and the order of
 * enumeration. A final run checks the table against std::map under random changes.
 */
#include "qarnc.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Frees whatever block h holds when the scope ends. Sets take &h.h, so after a rebuild this is the
// latest block and not the one first allocated.
struct HashPtr {
    SzHash *h;
    explicit HashPtr(SzHash *p) : h(p) {}
    ~HashPtr() { QARNCSzHashFree(h); }
};

std::string keyOf(int i)
{
    return "key" + std::to_string(i);
}

TEST(SzHash, AllocSizes)
{
    // A size of 0 selects the defaults checked below: 31 slots and a 512-byte pool.
    HashPtr a(QARNCSzHashAlloc(0));
    ASSERT_NE(a.h, nullptr);
    EXPECT_EQ(a.h->nSlots, 31);
    EXPECT_EQ(a.h->cbStr, 512);
    EXPECT_EQ(a.h->cbFree, 512);
    EXPECT_EQ(a.h->nItem, 0);
    // The pool begins right after the header and the slots, 24 + 16 * 31 = 520 bytes into the
    // block.
    EXPECT_EQ(a.h->pNext, reinterpret_cast<char *>(a.h) + 24 + 16 * 31);

    HashPtr b(QARNCSzHashAlloc(4000));
    EXPECT_EQ(b.h->cbStr, 4000);

    QARNCErrSet(0, nullptr, 0);
    // The error record is cleared first, so the check sees only this call's code. A negative slot
    // count fails and records out-of-memory.
    EXPECT_EQ(QARNCSzHashAllocator(-1, 10), nullptr);
    EXPECT_EQ(QARNCErrGet(), VelmErrOutOfMemory);
    EXPECT_EQ(QARNCSzHashAllocator(0x7fffffff, 10), nullptr);
    // Freeing null must simply return.
    QARNCSzHashFree(nullptr);
}

TEST(SzHash, HashSumsWholeWords)
{
    HashPtr h(QARNCSzHashAlloc(0));
    // On an empty hash a new key lands in its home slot.
    EXPECT_EQ(QARNCSzHashSetValue(&h.h, "", "x"), 0);
    // The empty key lands in slot 0. The hash of "a" is 97, so its home slot is 97 % 31 = 4.
    EXPECT_EQ(QARNCSzHashSetValue(&h.h, "a", "x"), 97 % 31);

    HashPtr g(QARNCSzHashAlloc(0));
    HashPtr k(QARNCSzHashAlloc(0));
    // Each key goes into its own empty table, so the returned slot is its home slot. The same two
    // words in either order give one sum.
    EXPECT_EQ(QARNCSzHashSetValue(&g.h, "ABCDEFGH", "1"), QARNCSzHashSetValue(&k.h, "EFGHABCD", "1"));
    // Bytes swapped within a word weigh differently.
    HashPtr m(QARNCSzHashAlloc(0));
    HashPtr n(QARNCSzHashAlloc(0));
    EXPECT_NE(QARNCSzHashSetValue(&m.h, "ABCD", "1"), QARNCSzHashSetValue(&n.h, "BACD", "1"));
}

TEST(SzHash, RebuildsAtTheFillBoundaryAndKeepsEveryKey)
{
    HashPtr h(QARNCSzHashAlloc(1 << 16));
    // These 24 inserts must all succeed.
    for (int i = 0; i < 24; ++i) {
        ASSERT_GE(QARNCSzHashSetValue(&h.h, keyOf(i).c_str(), ("v" + keyOf(i)).c_str()), 0);
    }
    EXPECT_EQ(h.h->nSlots, 31);   // 8 of 31 free before the 24th: no rebuild
    EXPECT_EQ(h.h->nItem, 24);
    ASSERT_GE(QARNCSzHashSetValue(&h.h, keyOf(24).c_str(), ("v" + keyOf(24)).c_str()), 0);
    // Each rebuild seen in this test takes n slots to 4n - 5: 31 -> 119, and later 119 -> 471 ->
    // 1879.
    EXPECT_EQ(h.h->nSlots, 119);  // 7 of 31 free before the 25th
    EXPECT_EQ(h.h->nItem, 25);
    for (int i = 25; i < 1000; ++i) {
        ASSERT_GE(QARNCSzHashSetValue(&h.h, keyOf(i).c_str(), ("v" + keyOf(i)).c_str()), 0);
        // After 90 keys the 119-slot table has not grown again, which bounds the next threshold
        // from below.
        if (i == 89) {
            EXPECT_EQ(h.h->nSlots, 119);
        }
    }
    EXPECT_EQ(h.h->nSlots, 1879);  // 119 -> 471 -> 1879
    EXPECT_EQ(h.h->nItem, 1000);
    for (int i = 0; i < 1000; ++i) {
        const char *v = QARNCSzHashGetValue(h.h, keyOf(i).c_str());
        ASSERT_NE(v, nullptr) << i;
        EXPECT_EQ(std::string(v), "v" + keyOf(i));
    }
    // A key one past the inserted range must not be found.
    EXPECT_EQ(QARNCSzHashGetValue(h.h, "key1000"), nullptr);
}

TEST(SzHash, PoolGrowsByTheAveragePairSize)
{
    HashPtr h(QARNCSzHashAlloc(0));
    // Pairs of 10 pool bytes: "kNN\0" + "vvvvv\0".
    int i = 0;
    // The loop stops once a 10-byte pair no longer fits: after 51 pairs, with 2 bytes left. Keys
    // k10 to k60 all take 3 characters. The table has grown to 119 slots at the 25th key, while
    // cbStr stays 512.
    while (h.h->cbFree > 10) {
        ASSERT_GE(QARNCSzHashSetValue(&h.h, ("k" + std::to_string(10 + i)).c_str(), "vvvvv"), 0);
        ++i;
    }
    ASSERT_EQ(h.h->cbStr, 512);
    int items = h.h->nItem;
    int slots = h.h->nSlots;
    ASSERT_GE(QARNCSzHashSetValue(&h.h, "k99", "vvvvv"), 0);
    // cbStr + truncated(cbStr / nItem) * free slots + need
    int expected = 512 + static_cast<int>(512.0f / items) * (slots - items) + 10;
    // With 51 items in 119 slots: 512 + trunc(10.04) * 68 + 10 = 1202 bytes. 520 of those are
    // used, so cbFree is 682.
    EXPECT_EQ(h.h->cbStr, expected);
    EXPECT_EQ(h.h->cbFree, expected - 10 * (items + 1));
    // A pair written before the pool grew still reads back afterwards.
    EXPECT_EQ(QARNCSzHashGetValue(h.h, "k10"), std::string("vvvvv"));
}

TEST(SzHash, ReplaceInPlaceOrFromThePool)
{
    HashPtr h(QARNCSzHashAlloc(0));
    // at is the slot of "name"; each later set of this key must return it.
    int at = QARNCSzHashSetValue(&h.h, "name", "longvalue");
    int free0 = h.h->cbFree;
    // "short" fits in the 10 bytes of "longvalue", so it is written in place and takes no pool
    // bytes.
    EXPECT_EQ(QARNCSzHashSetValue(&h.h, "name", "short"), at);
    EXPECT_EQ(h.h->cbFree, free0);
    EXPECT_EQ(QARNCSzHashSetValue(&h.h, "name", "a much longer value"), at);
    // The longer value takes 19 + 1 = 20 fresh pool bytes, and the old value's bytes are not given
    // back.
    EXPECT_EQ(h.h->cbFree, free0 - 20);
    EXPECT_STREQ(QARNCSzHashGetValue(h.h, "name"), "a much longer value");
    EXPECT_EQ(h.h->nItem, 1);

    // A shorter value taken from the old value itself.
    char *old = QARNCSzHashGetValue(h.h, "name");
    // The new value overlaps the bytes it replaces, so the copy has to cope with source and
    // destination in one buffer.
    EXPECT_EQ(QARNCSzHashSetValue(&h.h, "name", old + 2), at);
    EXPECT_STREQ(QARNCSzHashGetValue(h.h, "name"), "much longer value");
}

TEST(SzHash, ValueFromTheHashSurvivesARebuild)
{
    HashPtr h(QARNCSzHashAlloc(0));
    for (int i = 0; i < 24; ++i) {
        ASSERT_GE(QARNCSzHashSetValue(&h.h, keyOf(i).c_str(), "value-of-the-first-ones"), 0);
    }
    // After 24 keys, the next new key triggers the rebuild checked in the fill-boundary test.
    SzHash *before = h.h;
    // Key and value both read back from the block that the insert replaces.
    const char *v = QARNCSzHashGetValue(h.h, keyOf(3).c_str());
    // Both pointers point into the block this call frees, so the set must copy key and value
    // before the old block is released.
    ASSERT_GE(QARNCSzHashSetValue(&h.h, v, v), 0);  // the 25th: rebuild
    EXPECT_NE(h.h, before);
    EXPECT_STREQ(QARNCSzHashGetValue(h.h, "value-of-the-first-ones"), "value-of-the-first-ones");
    EXPECT_STREQ(QARNCSzHashGetValue(h.h, keyOf(3).c_str()), "value-of-the-first-ones");
}

TEST(SzHash, RemovalInTheMiddleOfACollisionChain)
{
    // Same words in another order: one home slot.
    const char *a = "AAAABBBBCCCC", *b = "BBBBCCCCAAAA", *c = "CCCCAAAABBBB";
    HashPtr h(QARNCSzHashAlloc(0));
    // The three keys share a home slot, so linear probing puts them there and in the next two
    // slots, wrapping at 31.
    int sa = QARNCSzHashSetValue(&h.h, a, "1");
    int sb = QARNCSzHashSetValue(&h.h, b, "2");
    int sc = QARNCSzHashSetValue(&h.h, c, "3");
    EXPECT_EQ(sb, (sa + 1) % 31);
    EXPECT_EQ(sc, (sa + 2) % 31);

    // Removal returns the removed value and leaves a marker in the middle slot, so c can still be
    // reached.
    EXPECT_STREQ(QARNCSzHashRemoveKey(h.h, b), "2");
    EXPECT_EQ(h.h->nItem, 2);
    EXPECT_EQ(QARNCSzHashGetValue(h.h, b), nullptr);
    // A second removal of the same key finds nothing.
    EXPECT_EQ(QARNCSzHashRemoveKey(h.h, b), nullptr);
    EXPECT_STREQ(QARNCSzHashGetValue(h.h, c), "3");  // probing passes the removed slot
    EXPECT_STREQ(QARNCSzHashGetValue(h.h, a), "1");

    // Setting c again finds it behind the hole instead of adding it twice.
    EXPECT_EQ(QARNCSzHashSetValue(&h.h, c, "33"), sc);
    EXPECT_EQ(h.h->nItem, 2);
    // The removed pair's pool bytes stay used; b comes back into its old slot.
    int freeBefore = h.h->cbFree;
    EXPECT_EQ(QARNCSzHashSetValue(&h.h, b, "22"), sb);
    // 16 = 13 bytes for the key and its terminator, plus 3 for "22".
    EXPECT_EQ(h.h->cbFree, freeBefore - 16);
    EXPECT_EQ(h.h->nItem, 3);
    EXPECT_STREQ(QARNCSzHashGetValue(h.h, b), "22");
    EXPECT_STREQ(QARNCSzHashGetValue(h.h, c), "33");
}

TEST(SzHash, TinyTablesStillGrow)
{
    // Slot counts far below the default must still grow through rebuilds as 50 keys go in.
    for (int slots : {1, 2, 3, 4}) {
        HashPtr h(QARNCSzHashAllocator(slots, 64));
        ASSERT_NE(h.h, nullptr);
        for (int i = 0; i < 50; ++i) {
            ASSERT_GE(QARNCSzHashSetValue(&h.h, keyOf(i).c_str(), "v"), 0) << slots << " " << i;
        }
        for (int i = 0; i < 50; ++i) {
            EXPECT_STREQ(QARNCSzHashGetValue(h.h, keyOf(i).c_str()), "v");
        }
    }
    HashPtr none(QARNCSzHashAllocator(0, 64));
    // A table of zero slots cannot hold a key and never grows: set fails and get finds nothing.
    EXPECT_EQ(QARNCSzHashSetValue(&none.h, "k", "v"), -1);
    EXPECT_EQ(QARNCSzHashGetValue(none.h, "k"), nullptr);
}

TEST(SzHash, RefusesNullArguments)
{
    HashPtr h(QARNCSzHashAlloc(0));
    SzHash *null = nullptr;
    // Both a null pointer-to-pointer and a pointer to a null table are refused.
    EXPECT_EQ(QARNCSzHashSetValue(nullptr, "k", "v"), -1);
    EXPECT_EQ(QARNCSzHashSetValue(&null, "k", "v"), -1);
    EXPECT_EQ(QARNCSzHashSetValue(&h.h, nullptr, "v"), -1);
    EXPECT_EQ(QARNCSzHashSetValue(&h.h, "k", nullptr), -1);
    EXPECT_EQ(QARNCSzHashGetValue(nullptr, "k"), nullptr);
    EXPECT_EQ(QARNCSzHashGetValue(h.h, nullptr), nullptr);
    EXPECT_EQ(QARNCSzHashRemoveKey(nullptr, "k"), nullptr);
    EXPECT_EQ(QARNCSzHashRemoveKey(h.h, nullptr), nullptr);
    // None of the refused calls added an item.
    EXPECT_EQ(h.h->nItem, 0);
}

TEST(SzHash, MatchesAMapUnderRandomChanges)
{
    HashPtr h(QARNCSzHashAlloc(0));
    std::map<std::string, std::string> ref;
    unsigned seed = 12345;
    // A linear congruential generator with a fixed seed, so every run makes the same 20000
    // changes.
    auto rnd = [&seed] { seed = seed * 1103515245u + 12345u; return (seed >> 8) & 0xffff; };
    for (int step = 0; step < 20000; ++step) {
        // Keys come from only 300 names. That way sets replace, removals both hit and miss, and
        // holes get reused.
        std::string key = "k" + std::to_string(rnd() % 300);
        if (rnd() % 3 == 0) {
            char *old = QARNCSzHashRemoveKey(h.h, key.c_str());
            // The hash must remove a key exactly when the map held it.
            EXPECT_EQ(old != nullptr, ref.erase(key) == 1);
        } else {
            // Values of 0 to 39 copies of one letter vary in length, so both in-place replacement
            // and pool growth are exercised.
            std::string value(rnd() % 40, 'a' + rnd() % 26);
            ASSERT_GE(QARNCSzHashSetValue(&h.h, key.c_str(), value.c_str()), 0);
            ref[key] = value;
        }
    }
    // After all removals and re-adds, the item count must equal the map's size.
    EXPECT_EQ(h.h->nItem, static_cast<int>(ref.size()));
    for (int i = 0; i < 300; ++i) {
        std::string key = "k" + std::to_string(i);
        const char *v = QARNCSzHashGetValue(h.h, key.c_str());
        auto it = ref.find(key);
        ASSERT_EQ(v != nullptr, it != ref.end()) << key;
        if (v != nullptr) {
            EXPECT_EQ(it->second, v);
        }
    }
}

TEST(SzHash, EnumKeyListsLiveKeysInSlotOrder)
{
    HashPtr h(QARNCSzHashAlloc(0));
    // With a null list the call only counts keys, and an empty table gives 0.
    EXPECT_EQ(QARNCSzHashEnumKey(h.h, nullptr), 0);
    int sb = QARNCSzHashSetValue(&h.h, "b", "2");   // slot 98 % 31 = 5
    int sa = QARNCSzHashSetValue(&h.h, "a", "1");   // slot 4
    QARNCSzHashSetValue(&h.h, "gone", "x");
    // A removed key must not be listed.
    QARNCSzHashRemoveKey(h.h, "gone");
    ASSERT_LT(sa, sb);
    EXPECT_EQ(QARNCSzHashEnumKey(h.h, nullptr), 2);

    SzList *list = QARNCSzListAlloc(0);
    ASSERT_EQ(QARNCSzListPush(&list, "before"), 0);
    // Keys are appended after what the list already holds, and the return value counts only the
    // keys added.
    EXPECT_EQ(QARNCSzHashEnumKey(h.h, &list), 2);
    ASSERT_EQ(list->nItem, 3);
    EXPECT_STREQ(QARNCSzListGet(list, 1), "a");
    EXPECT_STREQ(QARNCSzListGet(list, 2), "b");
    QARNCSzListFree(list);

    // Many keys: the list block moves while it grows.
    for (int i = 0; i < 500; ++i) {
        // Long keys push the key list past its first block, which the call must replace through
        // &list.
        ASSERT_GE(QARNCSzHashSetValue(&h.h, (std::string(60, 'k') + std::to_string(i)).c_str(), "v"), 0);
    }
    list = QARNCSzListAlloc(0);
    EXPECT_EQ(QARNCSzHashEnumKey(h.h, &list), 502);
    EXPECT_EQ(list->nItem, 502);
    QARNCSzListFree(list);
    // A null table is an error and returns -1.
    EXPECT_EQ(QARNCSzHashEnumKey(nullptr, nullptr), -1);
}

}  // namespace
