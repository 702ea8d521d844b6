// Private helpers of the string list: block layout and searching.
#pragma once
#include "qarnc_list.h"

#include <climits>

constexpr int kSzListHeaderSize = 32;
constexpr int kSzListMinSize = 512;
constexpr int kSzListItemSize = 8;
static_assert(sizeof(SzList) == kSzListHeaderSize, "the item array starts right behind the header");
static_assert(sizeof(char *) == kSzListItemSize, "an item costs one pointer");

inline char *szListBlockEnd(SzList *list)
{
    return reinterpret_cast<char *>(list) + list->cbTotal;
}

inline bool szListIsGap(const SzList *list, int index)
{
    return list->item[index] == list->pEmpty;
}

// Sets up an empty block of cbTotal bytes that malloc returned.
void szListInitBlock(SzList *list, int cbTotal, int type);

// A new block of cbTotal bytes holding the items of list compactly (string
// bytes of removed items are dropped); the old block is NOT freed, so strings
// that point into it stay readable until the caller frees it.  NULL when the
// allocation fails (record untouched) or cbTotal cannot hold the items.
SzList *szListRebuild(const SzList *list, int cbTotal);

// The bytes that the items of list take when copied compactly, header included.
long long szListCompactSize(const SzList *list);

// strcmp reduced to -1, 0 or 1, or QARNCUnicodeUtf8StrCaseCmp (-2 on failure).
int szListCompare(const char *a, const char *b, bool caseInsensitive);

// Binary search over low..high as QARNCSzListBinarySearch; *failed (when
// given) tells whether a comparison failed, which the result alone cannot.
int szListSearch(const SzList *list, int high, int low, const char *str, bool caseInsensitive,
                 bool *failed);

// Linear search passing gap items; the index or -1.
int szListLinearFind(const SzList *list, const char *str, bool caseInsensitive);

// QARNCSzListFind (strcmp) and QARNCSzListCaseFind: binary search on a list
// sorted the same way, linear on an unsorted one.  Whether list and str can
// be searched at all (not NULL, not sorted the other way) the caller checks,
// and records the refusal under its own name.
bool szListFindRefuses(const SzList *list, const char *str, bool caseInsensitive);
int szListFind(const SzList *list, const char *str, bool caseInsensitive);
