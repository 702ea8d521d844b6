// The string list (SzList) of the core library.  The sources of the libraries
// that implement or use the topic include it; qarnc.h, with every topic, is for
// the tests and the fuzz harnesses.
#pragma once

// ---------------------------------------------------------------------------
// String list (SzList)
// ---------------------------------------------------------------------------

// One heap block: this header, the item pointers growing upward right behind
// it, and the copied strings growing downward from the block end.  Each item
// costs 8 bytes of pointer plus its string with terminator; removing an item
// gives back only the pointer, the string bytes come back when the block is
// next doubled.  Items stay valid until the block is replaced, cleared or
// freed.  Functions that insert take the caller's pointer by reference,
// because a full block is replaced by one twice as large.
enum SzListType : int {
    SzListUnsorted = 0,
    SzListSorted = 1,      // kept sorted by strcmp
    SzListCaseSorted = 16, // kept sorted by QARNCUnicodeUtf8StrCaseCmp
};

// QARNCSzListOr: build the union in a new list and leave both inputs alone.
#define SzListOrNewList 0x1000

struct SzList {
    int cbTotal;   // size of the whole block, at least 512
    int nItem;     // number of items
    int cbFree;    // bytes between the item array and the string area
    int type;      // SzListType
    char *pStrTop; // lowest byte of the string area
    char *pEmpty;  // the block's last byte, always NUL: what gap items point to
    char *item[];  // nItem pointers, in list order
};

// A new empty unsorted list of max(size, 512) bytes; NULL with 0x0200.
SzList *QARNCSzListAlloc(int size);
void QARNCSzListFree(SzList *list);
// Empties the list and gives back all its bytes; the type is kept.
void QARNCSzListClear(SzList *list);
// The item at index (a gap reads as ""); NULL with 0x0D00 when out of range.
char *QARNCSzListGet(const SzList *list, int index);
// Copies str in at index (sorted lists choose the place themselves, in front
// of an equal item); an index beyond the end fills the indexes between with
// gap items.  Returns the index used, or -1.  A case-sorted list refuses a
// string that cannot be compared (not UTF-8) rather than misplace it.
int QARNCSzListInsert(SzList **list, int index, const char *str);
int QARNCSzListPush(SzList **list, const char *str);
int QARNCSzListPushHead(SzList **list, const char *str);
// Take an item out; its string stays readable until the block is replaced,
// cleared or freed.  NULL with 0x0D00 when there is no such item.
char *QARNCSzListRemove(SzList *list, int index);
char *QARNCSzListRemoveHead(SzList *list);
char *QARNCSzListRemoveTail(SzList *list);
// Index of an item equal to str (strcmp), or -1.  Binary search on a sorted
// list, linear (passing gaps) on an unsorted one; a case-sorted list is
// refused with 0x0D00.
int QARNCSzListFind(const SzList *list, const char *str);
// The same with QARNCUnicodeUtf8StrCaseCmp; a strcmp-sorted list is refused.
int QARNCSzListCaseFind(const SzList *list, const char *str);
// Searches items low..high: the index of an equal item, else the bitwise
// complement of the insertion point (high -1 gives -1).  A failed
// case-insensitive comparison ends the search with the complement of the
// current low.  Bad arguments: 0x0D00 and -1.
int QARNCSzListBinarySearch(const SzList *list, int high, int low, const char *str, int caseInsensitive);
// Replaces the block by one twice as large with the items copied compactly
// and frees the old one; NULL with 0x0200 leaves the old list untouched.
SzList *QARNCSzListExpand(SzList *list);
// Removes the gap items, keeping the order; returns how many, or -1.
int QARNCSzListCompact(SzList *list);
// An unsorted list is sorted (gaps dropped) by the given type; a list that
// already has a type only takes the new type.  Types other than the three
// SzListType values are refused with 0x0D00.
void QARNCSzListSort(SzList *list, int type);
// Joins the items with sep into buf (size bytes with the terminator); the
// joined length, or -1 (0xBF00 when it does not fit, 0x0D00 bad arguments).
int QARNCSzListDump2Str(const SzList *list, const char *sep, char *buf, int size);
// Set union of A and B.  flags 0: in place in A (its gaps dropped; the
// caller's pointer follows a moved block), returns A.  SzListOrNewList: a new
// list, A and B unchanged.  NULL on failure (0x0D00 for bad arguments or two
// different sorted types).
SzList *QARNCSzListOr(SzList **a, const SzList *b, int flags);

// (end: String list (SzList))
