/*
 * Tests the SzList string list, which lives in a single block: a 32-byte header, then 8-byte item
 * pointers growing upward, then string bytes packed downward from the block end, whose last byte
 * pEmpty is the shared empty string that gaps point at. Calls that can grow the list take SzList
 * ** because growing doubles the block and may move it, so the caller's pointer has to be
 * replaced. The layout tests track cbFree byte by byte. The other tests cover argument refusals,
 * the three list types, joining into a caller buffer and the union of two lists, with error codes
 * read back through QARNCErrGet.
 */
#include "qarnc.h"
#include "szlist_items.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// First byte past the block, cbTotal bytes from the header start; the string area grows down from
// here, so an empty list has pStrTop equal to this.
char *blockEnd(SzList *list)
{
    return reinterpret_cast<char *>(list) + list->cbTotal;
}

// Pushes onto a default-size block, passing &list because a push may move it, and only then
// applies the sort type, so the texts can be given in any order. The check on type confirms that
// Sort took the requested type.
SzList *makeList(const Items &texts, int type = SzListUnsorted)
{
    SzList *list = QARNCSzListAlloc(0);
    for (const auto &t : texts) {
        EXPECT_GE(QARNCSzListPush(&list, t.c_str()), 0);
    }
    QARNCSzListSort(list, type);
    EXPECT_EQ(list->type, type);
    return list;
}

// The bytes that the header, the items and the strings of a compact block take.
int usedBytes(const SzList *list)
{
    // Header plus one 8-byte slot per item, plus each string and its terminator. Gaps cost only
    // their slot because they share pEmpty. For "bb", a gap and "c" this is 32 + 24 + 3 + 2 = 61.
    int used = 32 + 8 * list->nItem;
    for (int i = 0; i < list->nItem; i++) {
        if (list->item[i] != list->pEmpty) {
            used += static_cast<int>(strlen(list->item[i])) + 1;
        }
    }
    return used;
}

TEST(SzListLayout, NewBlockAndByteAccounting)
{
    // A request as small as 10 (or 0, in the later tests) still yields a 512-byte block, and 480
    // is 512 minus the 32-byte header.
    SzList *list = QARNCSzListAlloc(10);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->cbTotal, 512);
    EXPECT_EQ(list->cbFree, 480);
    EXPECT_EQ(list->nItem, 0);
    EXPECT_EQ(list->type, SzListUnsorted);
    // With no strings yet, the string top sits at the block end and pEmpty is the last byte, which
    // holds a terminator.
    EXPECT_EQ(list->pStrTop, blockEnd(list));
    EXPECT_EQ(list->pEmpty, blockEnd(list) - 1);
    EXPECT_EQ(*list->pEmpty, '\0');
    // The item array starts right after the 32-byte header.
    EXPECT_EQ(reinterpret_cast<char *>(&list->item[0]) - reinterpret_cast<char *>(list), 32);

    // The first string ends at the block end; its terminator is pEmpty.
    ASSERT_EQ(QARNCSzListPush(&list, "abc"), 0);
    // One push costs the string, its terminator and one pointer slot: 3 + 1 + 8 = 12.
    EXPECT_EQ(list->cbFree, 480 - (3 + 1 + 8));
    EXPECT_EQ(list->item[0] + 3, list->pEmpty);
    EXPECT_EQ(list->pStrTop, list->item[0]);

    ASSERT_EQ(QARNCSzListPush(&list, ""), 1);
    // An empty string that is pushed takes its own byte plus a slot (9), so it is not the same as
    // a gap that points at pEmpty.
    EXPECT_EQ(list->cbFree, 480 - 12 - 9);
    EXPECT_NE(list->item[1], list->pEmpty);

    // Removing gives back the pointer only; the string stays readable.
    char *removed = QARNCSzListRemove(list, 0);
    ASSERT_NE(removed, nullptr);
    EXPECT_STREQ(removed, "abc");
    EXPECT_EQ(list->nItem, 1);
    // Only the 8-byte slot comes back; the 4 bytes of "abc" stay taken, which is why the removed
    // pointer can still be read.
    EXPECT_EQ(list->cbFree, 480 - 12 - 9 + 8);

    QARNCSzListSort(list, SzListSorted);
    QARNCSzListClear(list);
    EXPECT_EQ(list->nItem, 0);
    EXPECT_EQ(list->cbFree, 480);
    EXPECT_EQ(list->pStrTop, blockEnd(list));
    // Clear resets the count, the free bytes and the string top, but it keeps the type set by the
    // Sort before it.
    EXPECT_EQ(list->type, SzListSorted);
    QARNCSzListFree(list);
    // Both calls are made with NULL to check that they return without touching memory.
    QARNCSzListFree(nullptr);
    QARNCSzListClear(nullptr);

    list = QARNCSzListAlloc(4096);
    // A request of at least the default size is kept as given, and only the header is taken from
    // it.
    EXPECT_EQ(list->cbTotal, 4096);
    EXPECT_EQ(list->cbFree, 4096 - 32);
    QARNCSzListFree(list);
}

TEST(SzListLayout, GapsFromInsertBeyondTheEnd)
{
    SzList *list = QARNCSzListAlloc(0);
    // Inserting at 5 into an empty list makes slots 0 to 4 gaps that point at pEmpty. The cost is
    // 5 gap slots plus "five" with its slot: 40 + 13.
    ASSERT_EQ(QARNCSzListInsert(&list, 5, "five"), 5);
    EXPECT_EQ(list->nItem, 6);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(list->item[i], list->pEmpty) << i;
        EXPECT_STREQ(QARNCSzListGet(list, i), "");
    }
    EXPECT_EQ(list->cbFree, 480 - 5 * 8 - (4 + 1 + 8));
    // Get reads a gap as "", but Find skips gaps, so "" is not found.
    EXPECT_EQ(QARNCSzListFind(list, ""), -1) << "gaps are passed";
    EXPECT_EQ(QARNCSzListFind(list, "five"), 5);

    // Inserting inside the list moves the rest up.
    ASSERT_EQ(QARNCSzListInsert(&list, 1, "one"), 1);
    // The gap that was at 1 and everything after it move up one slot, giving 7 items.
    EXPECT_EQ((Items{"", "one", "", "", "", "", "five"}), items(list));

    int before = list->cbFree;
    // Compact removes the 5 gaps and returns how many it removed. Each removal frees only a slot,
    // because gaps own no string bytes. A second call has nothing to remove and returns 0.
    EXPECT_EQ(QARNCSzListCompact(list), 5);
    EXPECT_EQ((Items{"one", "five"}), items(list));
    EXPECT_EQ(list->cbFree, before + 5 * 8);
    EXPECT_EQ(QARNCSzListCompact(list), 0);
    QARNCSzListFree(list);
}

TEST(SzListLayout, ExpandCopiesCompactlyAndKeepsGaps)
{
    SzList *list = QARNCSzListAlloc(0);
    QARNCSzListPush(&list, "aaaaaaaaaa");
    QARNCSzListPush(&list, "bb");
    // With two items, inserting at 3 leaves a gap at 2. After removing item 0, the list is "bb",
    // gap, "c", and the 11 bytes of the removed string are still taken.
    QARNCSzListInsert(&list, 3, "c");
    QARNCSzListRemove(list, 0);
    SzList *grown = QARNCSzListExpand(list);
    ASSERT_NE(grown, nullptr);
    // Expand doubles the block from 512 to 1024.
    EXPECT_EQ(grown->cbTotal, 1024);
    EXPECT_EQ((Items{"bb", "", "c"}), items(grown));
    EXPECT_EQ(grown->item[1], grown->pEmpty);
    // Only live strings are copied: 1024 - 61 = 963, so the 11 bytes of the removed string are
    // free again.
    EXPECT_EQ(grown->cbFree, 1024 - usedBytes(grown)) << "the removed string's bytes came back";
    // The first string copied is packed against the new block end, so its terminator is the new
    // pEmpty.
    EXPECT_EQ(grown->item[0] + 2, grown->pEmpty);
    QARNCSzListFree(grown);
    EXPECT_EQ(QARNCSzListExpand(nullptr), nullptr);
}

TEST(SzListLayout, ManyPushesMoveTheBlockAndKeepEveryItem)
{
    SzList *list = QARNCSzListAlloc(512);
    const SzList *first = list;
    std::vector<std::string> expected;
    for (int i = 0; i < 1000; i++) {
        std::string text = std::to_string(i);
        // Each text is its number padded to 100 characters, so every push costs 101 + 8 = 109
        // bytes.
        text.resize(100, 'a' + i % 26);
        expected.push_back(text);
        ASSERT_EQ(QARNCSzListPush(&list, text.c_str()), i);
    }
    // 1000 pushes cannot fit in 512 bytes, so the block must have moved, and &list carried the new
    // address back.
    EXPECT_NE(list, first);
    EXPECT_EQ(items(list), expected);
    // Only doublings: a power of two times the first size.
    EXPECT_EQ(list->cbTotal & (list->cbTotal - 1), 0);
    // 32 + 109000 = 109032 bytes in use, and the smallest power of two that holds this is 131072.
    EXPECT_GE(list->cbTotal, 32 + 1000 * 109);
    // Free space is exact after all the moves, so no bytes were lost in the copies.
    EXPECT_EQ(list->cbFree, list->cbTotal - 32 - 1000 * 109);
    QARNCSzListFree(list);
}

TEST(SzListLayout, InsertOfOwnItemWhileTheBlockMoves)
{
    SzList *list = QARNCSzListAlloc(0);
    std::string big(300, 'x');
    // 301 string bytes plus an 8-byte slot leave 480 - 309 = 171 free, which is too little for a
    // second copy of 309 bytes.
    ASSERT_EQ(QARNCSzListPush(&list, big.c_str()), 0);
    // The source lies in the block that the insert replaces.
    ASSERT_EQ(QARNCSzListPush(&list, QARNCSzListGet(list, 0)), 1);
    // The second push had to double the block to 1024. The check that follows shows that the copy
    // came out whole even though its source lay in the old block.
    EXPECT_EQ(list->cbTotal, 1024);
    EXPECT_EQ((Items{big, big}), items(list));
    QARNCSzListFree(list);
}

TEST(SzListLayout, GrowingDoublesEvenWhenRemovedBytesWouldDo)
{
    SzList *list = QARNCSzListAlloc(0);
    std::string big(400, 'r');
    ASSERT_EQ(QARNCSzListPush(&list, big.c_str()), 0);
    QARNCSzListRemove(list, 0);
    // Removing leaves 401 string bytes taken, so 79 are free, and the next push of 109 bytes does
    // not fit in them.
    EXPECT_EQ(list->cbFree, 480 - 401);   // the string's bytes stay taken
    std::string next(100, 'n');
    ASSERT_EQ(QARNCSzListPush(&list, next.c_str()), 0);
    EXPECT_EQ(list->cbTotal, 1024);
    // The block doubles instead of reusing the 401 removed bytes, and the new block holds only the
    // live string: 1024 - 32 - 109 = 883.
    EXPECT_EQ(list->cbFree, 1024 - 32 - 109);
    EXPECT_EQ((Items{next}), items(list));
    QARNCSzListFree(list);
}

TEST(SzListLayout, OneInsertThatNeedsSeveralDoublings)
{
    SzList *list = QARNCSzListAlloc(0);
    std::string big(3000, 'y');
    // Index 2 means 3 slots plus 3001 string bytes plus the 32-byte header, 3057 in all. That is
    // above 2048, so one call doubles 512 → 1024 → 2048 → 4096.
    ASSERT_EQ(QARNCSzListInsert(&list, 2, big.c_str()), 2);
    EXPECT_EQ(list->cbTotal, 4096);
    EXPECT_EQ(list->cbFree, 4096 - 32 - 3 * 8 - 3001);
    QARNCSzListFree(list);
}

TEST(SzListAccess, BadArguments)
{
    SzList *list = makeList({"a", "b"});
    struct {
        const char *what;
        bool failed;
    } cases[] = {
        {"get NULL", QARNCSzListGet(nullptr, 0) == nullptr},
        {"get -1", QARNCSzListGet(list, -1) == nullptr},
        {"get end", QARNCSzListGet(list, 2) == nullptr},
        {"insert NULL ref", QARNCSzListInsert(nullptr, 0, "x") == -1},
        {"insert NULL string", QARNCSzListInsert(&list, 0, nullptr) == -1},
        {"insert negative", QARNCSzListInsert(&list, -1, "x") == -1},
        {"push NULL", QARNCSzListPush(&list, nullptr) == -1},
        {"push head NULL ref", QARNCSzListPushHead(nullptr, "x") == -1},
        {"remove end", QARNCSzListRemove(list, 2) == nullptr},
        {"remove NULL", QARNCSzListRemove(nullptr, 0) == nullptr},
        {"find NULL", QARNCSzListFind(list, nullptr) == -1},
        {"case find NULL", QARNCSzListCaseFind(nullptr, "a") == -1},
        {"search high beyond", QARNCSzListBinarySearch(list, 2, 0, "a", 0) == -1},
        {"compact NULL", QARNCSzListCompact(nullptr) == -1},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(c.failed) << c.what;
    }
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    // None of the refused inserts or pushes changed the list.
    EXPECT_EQ((Items{"a", "b"}), items(list));

    SzList *empty = QARNCSzListAlloc(0);
    EXPECT_EQ(QARNCSzListRemoveHead(empty), nullptr);
    EXPECT_EQ(QARNCSzListRemoveTail(empty), nullptr);
    // Removing from either end of an empty list fails and sets the same error code as a bad
    // argument.
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    QARNCSzListFree(empty);

    ASSERT_EQ(QARNCSzListPushHead(&list, "z"), 0);
    // After PushHead the list is "z", "a", "b", so the tail is "b" and the head is "z".
    EXPECT_STREQ(QARNCSzListRemoveTail(list), "b");
    EXPECT_STREQ(QARNCSzListRemoveHead(list), "z");
    EXPECT_EQ((Items{"a"}), items(list));
    QARNCSzListFree(list);
}

TEST(SzListSorted, StrcmpOrderWithEqualItemInFront)
{
    SzList *list = makeList({}, SzListSorted);
    for (const char *t : {"m", "b", "z", "B", "a"}) {
        // A sorted list places by strcmp and ignores the index. Upper-case "B" sorts before every
        // lower-case letter.
        ASSERT_GE(QARNCSzListInsert(&list, 99, t), 0) << "the index is ignored";
    }
    EXPECT_EQ((Items{"B", "a", "b", "m", "z"}), items(list));
    char *old = list->item[2];
    int at = QARNCSzListPush(&list, "b");
    // A string equal to an existing one goes in front of it, so the old "b" moves to index 3.
    EXPECT_EQ(at, 2);
    EXPECT_NE(list->item[2], old) << "the new one goes in front";
    EXPECT_EQ(list->item[3], old);
    EXPECT_EQ(list->nItem, 6);

    EXPECT_EQ(QARNCSzListFind(list, "m"), 4);
    EXPECT_EQ(QARNCSzListFind(list, "c"), -1);
    // "m" is present, so the -1 here is a refusal: CaseFind does not work on a plain sorted list,
    // and it reports a bad argument.
    EXPECT_EQ(QARNCSzListCaseFind(list, "m"), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    QARNCSzListFree(list);
}

TEST(SzListSorted, CaseInsensitiveOrder)
{
    SzList *list = makeList({}, SzListCaseSorted);
    // A case-sorted list validates each new string even when it is the first one, and refuses text
    // that is not UTF-8 before storing anything.
    EXPECT_EQ(QARNCSzListPush(&list, "\xc3"), -1) << "also when there is nothing to compare with";
    EXPECT_EQ(QARNCErrGet(), VelmErrUnicode);
    EXPECT_EQ(list->nItem, 0);
    for (const char *t : {"b", "A", "c", "Straße", "a", "STRASSE", "B"}) {
        ASSERT_GE(QARNCSzListPush(&list, t), 0) << t;
    }
    ASSERT_EQ(list->nItem, 7);
    for (int i = 1; i < list->nItem; i++) {
        // Neighbours must not be out of order under the library's case-insensitive UTF-8 compare.
        EXPECT_LE(QARNCUnicodeUtf8StrCaseCmp(list->item[i - 1], list->item[i]), 0) << i;
    }
    EXPECT_EQ(QARNCUnicodeUtf8StrCaseCmp(list->item[0], "a"), 0);
    // The last item compares equal to "strasse" case-insensitively, so it is either "Straße" or
    // "STRASSE".
    EXPECT_EQ(QARNCUnicodeUtf8StrCaseCmp(list->item[6], "strasse"), 0);

    int found = QARNCSzListCaseFind(list, "C");
    ASSERT_GE(found, 0);
    EXPECT_STREQ(list->item[found], "c");
    EXPECT_EQ(QARNCSzListCaseFind(list, "d"), -1);
    // "c" is present, so Find's -1 is a refusal on a case-sorted list, just as CaseFind is refused
    // on a strcmp-sorted list.
    EXPECT_EQ(QARNCSzListFind(list, "c"), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);

    // Text that cannot be compared is refused rather than misplaced.
    Items before = items(list);
    EXPECT_EQ(QARNCSzListPush(&list, "\xff"), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrUnicode);
    EXPECT_EQ(items(list), before);
    QARNCSzListFree(list);
}

TEST(SzListSorted, BinarySearchResults)
{
    SzList *list = makeList({"b", "d", "f"}, SzListSorted);
    struct {
        const char *str;
        // High and low are inclusive indexes. A miss returns the complement of the place where the
        // string would go.
        int high, low, expected;
    } cases[] = {
        {"d", 2, 0, 1},  {"a", 2, 0, ~0}, {"c", 2, 0, ~1}, {"g", 2, 0, ~3},
        {"f", 1, 0, ~2}, {"b", 2, 1, ~1}, {"b", -1, 0, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QARNCSzListBinarySearch(list, c.high, c.low, c.str, 0), c.expected) << c.str;
    }
    QARNCSzListFree(list);

    list = makeList({"a", "B"}, SzListCaseSorted);
    // The last argument set to 1 compares case-insensitively, so "b" matches "B" at index 1.
    EXPECT_EQ(QARNCSzListBinarySearch(list, 1, 0, "b", 1), 1);
    EXPECT_EQ(QARNCSzListBinarySearch(list, 1, 0, "\xc3", 1), ~0) << "a failed comparison stops at low";
    QARNCSzListFree(list);
}

TEST(SzListSorted, SortDropsGapsAndOnlyRetypesATypedList)
{
    SzList *list = makeList({"c", "A", "b"});
    // Inserting at 5 into three items leaves gaps at 3 and 4, and the sort drops them.
    QARNCSzListInsert(&list, 5, "a");
    QARNCSzListSort(list, SzListSorted);
    EXPECT_EQ((Items{"A", "a", "b", "c"}), items(list));
    EXPECT_EQ(list->type, SzListSorted);

    // A typed list only takes the new type ...
    QARNCSzListSort(list, SzListCaseSorted);
    EXPECT_EQ(list->type, SzListCaseSorted);
    EXPECT_EQ((Items{"A", "a", "b", "c"}), items(list));
    // ... but through the unsorted type it is sorted again.
    QARNCSzListSort(list, SzListUnsorted);
    QARNCSzListSort(list, SzListSorted);
    EXPECT_EQ((Items{"A", "a", "b", "c"}), items(list));

    // 7 is not a list type, so the call is refused and the list keeps its type.
    QARNCSzListSort(list, 7);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    EXPECT_EQ(list->type, SzListSorted);
    QARNCSzListSort(nullptr, SzListSorted);
    QARNCSzListFree(list);

    // Text that is not UTF-8 goes after all others.
    list = makeList({"b", "\xff", "A", "\xfe"}, SzListCaseSorted);
    // The two bytes that are not UTF-8 go after "A" and "b".
    EXPECT_EQ((Items{"A", "b", "\xfe", "\xff"}), items(list));
    QARNCSzListFree(list);
}

TEST(SzListDump2Str, JoinAndBufferBoundaries)
{
    SzList *list = makeList({"ab", "c"});
    // With two items, inserting at 3 leaves a gap at 2, which joins as an empty string between two
    // separators.
    QARNCSzListInsert(&list, 3, "def");
    const std::string joined = "ab, c, , def";
    struct {
        int size;
        int result;
        const char *text;
    } cases[] = {
        {static_cast<int>(joined.size()) + 1, static_cast<int>(joined.size()), "ab, c, , def"},
        {static_cast<int>(joined.size()), -1, "ab, c, "},
        {static_cast<int>(joined.size()) - 1, -1, "ab, c, "},
        {2, -1, ""},
        {3, -1, "ab"},
    };
    for (const auto &c : cases) {
        char buf[64];
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(QARNCSzListDump2Str(list, ", ", buf, c.size), c.result) << c.size;
        EXPECT_STREQ(buf, c.text) << c.size;
        if (c.result < 0) {
            EXPECT_EQ(QARNCErrGet(), VelmErrJoinTooLong);
        }
    }
    char buf[16];
    EXPECT_EQ(QARNCSzListDump2Str(list, "", buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "abcdef");

    SzList *empty = QARNCSzListAlloc(0);
    // An empty list joins to "" and needs only the terminator's byte.
    EXPECT_EQ(QARNCSzListDump2Str(empty, ",", buf, 1), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(QARNCSzListDump2Str(list, nullptr, buf, sizeof buf), -1);
    EXPECT_EQ(QARNCSzListDump2Str(list, ",", buf, 0), -1);
    // This reads the code from the size-0 call, the last one made.
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    QARNCSzListFree(empty);
    QARNCSzListFree(list);
}

// One row for Or: list A and its type, list B and its type, A's items after the in-place union,
// and the items and type of the list made with SzListOrNewList.
struct OrCase {
    const char *name;
    Items a;
    int typeA;
    Items b;
    int typeB;
    Items inPlace;
    Items newList;
    int newType;
};

TEST(SzListOr, TypeCasesInPlaceAndNew)
{
    // The rows also pin down differences between the two modes. With two unsorted lists, the new
    // list keeps B's repeated "z" while the in-place union drops it. In the case-sorted rows, "A"
    // and "a" count as the same item.
    const OrCase cases[] = {
        {"sorted and sorted", {"a", "c", "e"}, SzListSorted, {"b", "c", "d"}, SzListSorted,
         {"a", "b", "c", "d", "e"}, {"a", "b", "c", "d", "e"}, SzListSorted},
        {"case-sorted and case-sorted", {"a", "C"}, SzListCaseSorted, {"A", "b"}, SzListCaseSorted,
         {"a", "b", "C"}, {"a", "b", "C"}, SzListCaseSorted},
        {"sorted and unsorted", {"b", "d"}, SzListSorted, {"c", "a", "c", "b"}, SzListUnsorted,
         {"a", "b", "c", "d"}, {"b", "d", "c", "a"}, SzListUnsorted},
        {"case-sorted and unsorted", {"a"}, SzListCaseSorted, {"A", "b", "B"}, SzListUnsorted,
         {"a", "b"}, {"a", "b"}, SzListUnsorted},
        {"unsorted and unsorted", {"x", "y"}, SzListUnsorted, {"y", "z", "z"}, SzListUnsorted,
         {"x", "y", "z"}, {"x", "y", "z", "z"}, SzListUnsorted},
        {"unsorted and sorted", {"d", "a", "x"}, SzListUnsorted, {"a", "b", "d"}, SzListSorted,
         {"x", "a", "b", "d"}, {"a", "b", "d", "x"}, SzListUnsorted},
        {"unsorted and case-sorted", {"D", "q"}, SzListUnsorted, {"a", "d"}, SzListCaseSorted,
         {"q", "a", "d"}, {"a", "d", "q"}, SzListUnsorted},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SzList *a = makeList(c.a, c.typeA);
        SzList *b = makeList(c.b, c.typeB);
        // Gaps never reach the union.
        if (c.typeA == SzListUnsorted) {
            // Inserting at nItem + 1 leaves a gap at nItem and the string after it. RemoveTail
            // drops the string, so A ends in one gap: "x", "y" becomes "x", "y", gap.
            QARNCSzListInsert(&a, a->nItem + 1, "gap before me");
            QARNCSzListRemoveTail(a);
        }
        const Items aBefore = items(a);

        SzList *fresh = QARNCSzListOr(&a, b, SzListOrNewList);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(items(fresh), c.newList);
        EXPECT_EQ(fresh->type, c.newType);
        // A new-list union leaves both inputs unchanged.
        EXPECT_EQ(items(a), aBefore);
        EXPECT_EQ(items(b), c.b);
        QARNCSzListFree(fresh);

        SzList *merged = QARNCSzListOr(&a, b, 0);
        // In place, the result is A itself, and A keeps its own type even when B is unsorted.
        ASSERT_EQ(merged, a);
        EXPECT_EQ(items(a), c.inPlace);
        EXPECT_EQ(a->type, c.typeA);
        EXPECT_EQ(items(b), c.b);
        QARNCSzListFree(a);
        QARNCSzListFree(b);
    }
}

TEST(SzListOr, InPlaceFollowsAMovedBlock)
{
    SzList *a = makeList({"keep"}, SzListSorted);
    Items expected{"keep"};
    SzList *b = QARNCSzListAlloc(0);
    for (int i = 0; i < 300; i++) {
        // Three hundred 8-character names cost 17 bytes each, 5100 in all. A's 512-byte block
        // cannot hold them, so the in-place union has to move A.
        std::string t = "item" + std::to_string(1000 + i);
        QARNCSzListPush(&b, t.c_str());
        expected.push_back(t);
    }
    QARNCSzListSort(b, SzListSorted);
    const SzList *before = a;
    SzList *merged = QARNCSzListOr(&a, b, 0);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged, a);
    EXPECT_NE(a, before);
    // std::sort orders by byte value, which is the strcmp order of a sorted list, so "keep" lands
    // after every "item…".
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(items(a), expected);
    QARNCSzListFree(a);
    QARNCSzListFree(b);
}

TEST(SzListOr, Refusals)
{
    SzList *sorted = makeList({"a"}, SzListSorted);
    SzList *caseSorted = makeList({"a"}, SzListCaseSorted);
    // A strcmp-sorted list and a case-sorted list are not merged.
    EXPECT_EQ(QARNCSzListOr(&sorted, caseSorted, 0), nullptr);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
    EXPECT_EQ(QARNCSzListOr(nullptr, caseSorted, 0), nullptr);
    EXPECT_EQ(QARNCSzListOr(&sorted, nullptr, 0), nullptr);
    // 0x1 is not an accepted flag value, so the call is refused.
    EXPECT_EQ(QARNCSzListOr(&sorted, sorted, 0x1), nullptr);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);

    // A list merged into itself stays as it was.
    EXPECT_EQ(QARNCSzListOr(&sorted, sorted, 0), sorted);
    EXPECT_EQ((Items{"a"}), items(sorted));

    // A comparison that fails ends the walk; in place A keeps its type.
    SzList *odd = makeList({"\xff", "b"}, SzListCaseSorted);
    SzList *later = makeList({"c"}, SzListCaseSorted);
    // Comparing the non-UTF-8 item with "c" fails, so neither mode returns a list.
    EXPECT_EQ(QARNCSzListOr(&odd, later, SzListOrNewList), nullptr);
    EXPECT_EQ(QARNCErrGet(), VelmErrUnicode);
    EXPECT_EQ(QARNCSzListOr(&odd, later, 0), nullptr);
    EXPECT_EQ(QARNCErrGet(), VelmErrUnicode);
    EXPECT_EQ(odd->type, SzListCaseSorted);
    EXPECT_EQ((Items{"b", "\xff"}), items(odd));
    // The list still answers a case-insensitive lookup after the failed union.
    EXPECT_EQ(QARNCSzListCaseFind(odd, "B"), 0);
    QARNCSzListFree(later);
    QARNCSzListFree(odd);
    QARNCSzListFree(sorted);
    QARNCSzListFree(caseSorted);
}

} // namespace
