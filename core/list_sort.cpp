#include "list_internal.h"
#include "unicode_internal.h"
#include "qarnc_err.h"
#include "qarnc_string.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unicode/ucol.h>

namespace {

struct CaseKey {
    char *str;
    char16_t *upper; // NULL when the text could not be upper-cased
};

// Orders by the case-insensitive comparison, with the texts that cannot be
// compared (not UTF-8) after all others, by strcmp among themselves, so that
// the sort always sees a consistent order.
bool caseKeyLess(UCollator *collator, const CaseKey &a, const CaseKey &b)
{
    if (a.upper && b.upper) {
        return ucol_strcoll(collator, a.upper, -1, b.upper, -1) == UCOL_LESS;
    }
    if (a.upper || b.upper) {
        return a.upper != nullptr;
    }
    return strcmp(a.str, b.str) < 0;
}

// Each text is upper-cased once instead of once per comparison.
bool caseSort(SzList *list)
{
    UCollator *collator = QARNCUnicodeOpenCollator();
    if (!collator) {
        return false;
    }
    auto *keys = static_cast<CaseKey *>(calloc(list->nItem > 0 ? list->nItem : 1, sizeof(CaseKey)));
    if (!keys) {
        QARNC_ERR(VelmErrOutOfMemory);
        return false;
    }
    for (int i = 0; i < list->nItem; i++) {
        keys[i].str = list->item[i];
        int err = 0;
        if (qarncUtf8ToUpperUtf16(list->item[i], &keys[i].upper, &err) < 0) {
            keys[i].upper = nullptr;
        }
    }
    std::stable_sort(keys, keys + list->nItem,
                     [collator](const CaseKey &a, const CaseKey &b) { return caseKeyLess(collator, a, b); });
    for (int i = 0; i < list->nItem; i++) {
        list->item[i] = keys[i].str;
        free(keys[i].upper);
    }
    free(keys);
    return true;
}

} // namespace

void QARNCSzListSort(SzList *list, int type)
{
    if (!list) {
        return;
    }
    if (type != SzListUnsorted && type != SzListSorted && type != SzListCaseSorted) {
        QARNC_ERR(VelmErrBadParameter);
        return;
    }
    if (list->type == SzListUnsorted && type == SzListSorted) {
        QARNCSzListCompact(list);
        std::stable_sort(list->item, list->item + list->nItem,
                         [](const char *a, const char *b) { return strcmp(a, b) < 0; });
    } else if (list->type == SzListUnsorted && type == SzListCaseSorted) {
        QARNCSzListCompact(list);
        if (!caseSort(list)) {
            // Left unsorted, it stays a valid list of its old type.
            return;
        }
    }
    list->type = type;
}
