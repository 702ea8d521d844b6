/*
 * Keeps a list in one block: the header, then item pointers growing upward, and string bytes
 * stacked down from the block's end, with cbFree counting the room between them. Gap items all
 * point at one shared empty byte, pEmpty. A list that grows is rebuilt compactly in a new block,
 * and the searches return the index found or the bitwise complement of the place where the text
 * would go.
 */
#include "list_internal.h"
#include "qarnc_string.h"

#include <cstdlib>
#include <cstring>

void szListInitBlock(SzList *list, int cbTotal, int type)
{
    list->cbTotal = cbTotal;
    list->nItem = 0;
    list->cbFree = cbTotal - kSzListHeaderSize;
    list->type = type;
    list->pStrTop = szListBlockEnd(list);
    // Every gap item points at this byte, the last one of the block, so gaps read as empty text.
    list->pEmpty = list->pStrTop - 1;
    *list->pEmpty = '\0';
}

// Counts a pointer for each item, but string bytes only for items that are not gaps. Example:
// header 32, items "ab" and a gap: 32 + 2 * 8 + 3 = 51.
long long szListCompactSize(const SzList *list)
{
    long long size = kSzListHeaderSize + static_cast<long long>(list->nItem) * kSzListItemSize;
    for (int i = 0; i < list->nItem; i++) {
        if (!szListIsGap(list, i)) {
            size += static_cast<long long>(strlen(list->item[i])) + 1;
        }
    }
    return size;
}

SzList *szListRebuild(const SzList *list, int cbTotal)
{
    // A size below the minimum, or too small for the compact copy, fails like an allocation and
    // leaves list untouched.
    if (cbTotal < kSzListMinSize || szListCompactSize(list) > cbTotal) {
        return nullptr;
    }
    auto *fresh = static_cast<SzList *>(malloc(cbTotal));
    if (!fresh) {
        return nullptr;
    }
    szListInitBlock(fresh, cbTotal, list->type);
    // Items keep their indexes, so gaps stay gaps and point at the new block's empty byte.
    for (int i = 0; i < list->nItem; i++) {
        if (szListIsGap(list, i)) {
            fresh->item[i] = fresh->pEmpty;
            fresh->cbFree -= kSzListItemSize;
            continue;
        }
        size_t bytes = strlen(list->item[i]) + 1;
        fresh->pStrTop -= bytes;
        memcpy(fresh->pStrTop, list->item[i], bytes);
        fresh->item[i] = fresh->pStrTop;
        fresh->cbFree -= static_cast<int>(bytes) + kSzListItemSize;
    }
    fresh->nItem = list->nItem;
    return fresh;
}

int szListCompare(const char *a, const char *b, bool caseInsensitive)
{
    if (caseInsensitive) {
        return QARNCUnicodeUtf8StrCaseCmp(a, b);
    }
    int r = strcmp(a, b);
    // The sign of strcmp is reduced to -1, 0 or 1, so it can never be taken for the -2 of a failed
    // case-insensitive compare.
    return (r > 0) - (r < 0);
}

int szListSearch(const SzList *list, int high, int low, const char *str, bool caseInsensitive,
                 bool *failed)
{
    if (failed) {
        *failed = false;
    }
    // An empty range means insert at 0, given as ~0, which is -1.
    if (high == -1) {
        return ~0;
    }
    while (low <= high) {
        // Taking the midpoint this way keeps low + high from overflowing int.
        int middle = low + (high - low) / 2;
        int r = szListCompare(str, list->item[middle], caseInsensitive);
        if (r == -2) {
            if (failed) {
                *failed = true;
            }
            // A failed compare returns the low bound reached, complemented like a miss; only
            // *failed tells the two apart.
            return ~low;
        }
        if (r < 0) {
            high = middle - 1;
        } else if (r > 0) {
            low = middle + 1;
        } else {
            return middle;
        }
    }
    // Example: items "a" and "c", str "b": middle 0 gives r > 0 and low 1; middle 1 gives r < 0
    // and high 0; the result is ~1, that is -2, insert at 1.
    return ~low;
}

int szListLinearFind(const SzList *list, const char *str, bool caseInsensitive)
{
    for (int i = 0; i < list->nItem; i++) {
        if (!szListIsGap(list, i) && szListCompare(str, list->item[i], caseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

bool szListFindRefuses(const SzList *list, const char *str, bool caseInsensitive)
{
    // Refuses a list sorted the other way, whose order would mislead the binary search.
    return !list || !str || list->type == (caseInsensitive ? SzListSorted : SzListCaseSorted);
}

int szListFind(const SzList *list, const char *str, bool caseInsensitive)
{
    // Uses the binary search only on a list sorted the same way, turning a miss into -1; any other
    // list is walked item by item.
    if (list->type == (caseInsensitive ? SzListCaseSorted : SzListSorted)) {
        int at = szListSearch(list, list->nItem - 1, 0, str, caseInsensitive, nullptr);
        return at >= 0 ? at : -1;
    }
    return szListLinearFind(list, str, caseInsensitive);
}
