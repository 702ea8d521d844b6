#include "list_internal.h"
#include "qarnc_err.h"
#include "qarnc_string.h"

#include <cstdlib>
#include <cstring>

int QARNCSzListInsert(SzList **ref, int index, const char *str)
{
    if (!ref || !*ref || !str || index < 0) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    SzList *list = *ref;

    if (list->type == SzListSorted || list->type == SzListCaseSorted) {
        bool failed = false;
        int at = szListSearch(list, list->nItem - 1, 0, str, list->type == SzListCaseSorted, &failed);
        // An empty list compares nothing; text that cannot be compared would
        // then make every later insert fail.
        if (!failed && list->nItem == 0 && list->type == SzListCaseSorted) {
            failed = QARNCUnicodeUtf8StrCaseCmp(str, "") == -2;
        }
        if (failed) {
            // Landing at the point where the search stopped would break the
            // order that every later search relies on.
            QARNC_ERR(QARNCErrGet());
            return -1;
        }
        index = at >= 0 ? at : ~at;
    }

    const size_t bytes = strlen(str) + 1;
    long long needed = static_cast<long long>(bytes) + kSzListItemSize;
    if (index > list->nItem) {
        needed += static_cast<long long>(index - list->nItem) * kSzListItemSize;
    }

    if (list->cbFree < needed) {
        // Double as often as needed in one step: the result is the block that
        // repeated doubling would give, at least twice the old size even when
        // the bytes of removed strings alone would make room.  The old block
        // is freed only after the copy, so a str that points into it stays
        // readable until then.
        long long target = 2LL * list->cbTotal;
        const long long required = szListCompactSize(list) + needed;
        while (target < required) {
            target *= 2;
        }
        SzList *grown = target > INT_MAX ? nullptr : szListRebuild(list, static_cast<int>(target));
        if (!grown) {
            QARNC_ERR(VelmErrOutOfMemory);
            return -1;
        }
        list = grown;
    }

    char *copy = list->pStrTop - bytes;
    memmove(copy, str, bytes);
    list->pStrTop = copy;
    if (index < list->nItem) {
        memmove(&list->item[index + 1], &list->item[index],
                static_cast<size_t>(list->nItem - index) * kSzListItemSize);
        list->nItem++;
    } else {
        for (int i = list->nItem; i < index; i++) {
            list->item[i] = list->pEmpty;
        }
        list->nItem = index + 1;
    }
    list->item[index] = copy;
    list->cbFree -= static_cast<int>(needed);

    if (list != *ref) {
        free(*ref);
        *ref = list;
    }
    return index;
}
