#include "list_internal.h"
#include "qarnc_err.h"

namespace {

// The union is built in *out, which is either a new list (A is then only
// read) or A itself (every append may move it, so A is always reached
// through *out and no item pointer of it is held across an append).
struct Union {
    const SzList *a; // A for a new list; NULL when merging in place
    const SzList *b;
    SzList **out;

    const SzList *source() const { return a ? a : *out; }
    bool append(const char *str) { return QARNCSzListPush(out, str) >= 0; }
    bool appendAll(const SzList *list, int from)
    {
        for (int i = from; i < list->nItem; i++) {
            if (!szListIsGap(list, i) && !append(list->item[i])) {
                return false;
            }
        }
        return true;
    }
};

int findByType(const SzList *list, const char *str, int type)
{
    return type == SzListCaseSorted ? QARNCSzListCaseFind(list, str) : QARNCSzListFind(list, str);
}

// Both sorted alike: one ordered walk over both.
bool unionSorted(Union &u, int type)
{
    const bool caseInsensitive = type == SzListCaseSorted;
    const int nA = u.source()->nItem;
    int i = 0;
    int j = 0;
    while (i < nA && j < u.b->nItem) {
        const SzList *a = u.source();
        if (szListIsGap(a, i)) {
            i++;
            continue;
        }
        if (szListIsGap(u.b, j)) {
            j++;
            continue;
        }
        int r = szListCompare(a->item[i], u.b->item[j], caseInsensitive);
        if (r == -2) {
            return false;
        }
        if (r <= 0) {
            if (u.a && !u.append(a->item[i])) {
                return false;
            }
            i++;
            j += r == 0;
        } else {
            if (!u.append(u.b->item[j])) {
                return false;
            }
            j++;
        }
    }
    if (u.a && !u.appendAll(u.a, i)) {
        return false;
    }
    if (!u.appendAll(u.b, j)) {
        return false;
    }
    QARNCSzListSort(*u.out, type);
    return (*u.out)->type == type;
}

// A sorted, B unsorted: B's items that the union lacks so far are appended.
bool unionIntoSorted(Union &u, int type)
{
    if (u.a && !u.appendAll(u.a, 0)) {
        return false;
    }
    for (int j = 0; j < u.b->nItem; j++) {
        if (!szListIsGap(u.b, j) && findByType(*u.out, u.b->item[j], type) < 0 &&
            !u.append(u.b->item[j])) {
            return false;
        }
    }
    if (!u.a) {
        QARNCSzListSort(*u.out, type);
        return (*u.out)->type == type;
    }
    return true;
}

// Both unsorted: B's items that A lacks are appended.  In place A grows with
// each append, so a text repeated in B is added once; a new list is checked
// against A's own items only.
bool unionUnsorted(Union &u)
{
    if (u.a && !u.appendAll(u.a, 0)) {
        return false;
    }
    for (int j = 0; j < u.b->nItem; j++) {
        if (!szListIsGap(u.b, j) && szListLinearFind(u.source(), u.b->item[j], false) < 0 &&
            !u.append(u.b->item[j])) {
            return false;
        }
    }
    return true;
}

// A unsorted, B sorted: all of B, then A's own items that B lacks.
bool unionFromSorted(Union &u, int type)
{
    const int nA = u.source()->nItem;
    if (!u.appendAll(u.b, 0)) {
        return false;
    }
    if (u.a) {
        for (int i = 0; i < nA; i++) {
            if (!szListIsGap(u.a, i) && findByType(u.b, u.a->item[i], type) < 0 &&
                !u.append(u.a->item[i])) {
                return false;
            }
        }
        return true;
    }
    // In place A's items that B holds leave A, so B's copies stand for them.
    for (int i = nA - 1; i >= 0; i--) {
        if (findByType(u.b, (*u.out)->item[i], type) >= 0) {
            QARNCSzListRemove(*u.out, i);
        }
    }
    return true;
}

} // namespace

SzList *QARNCSzListOr(SzList **ref, const SzList *b, int flags)
{
    if (!ref || !*ref || !b || (flags & ~SzListOrNewList) != 0) {
        QARNC_ERR(VelmErrBadParameter);
        return nullptr;
    }
    SzList *a = *ref;
    const int typeA = a->type;
    const int typeB = b->type;
    if (typeA != SzListUnsorted && typeB != SzListUnsorted && typeA != typeB) {
        QARNC_ERR(VelmErrBadParameter);
        return nullptr;
    }
    const bool newList = (flags & SzListOrNewList) != 0;

    SzList *fresh = nullptr;
    Union u{nullptr, b, ref};
    if (newList) {
        long long used = static_cast<long long>(a->cbTotal - a->cbFree) + (b->cbTotal - b->cbFree);
        fresh = QARNCSzListAlloc(used > INT_MAX ? INT_MAX : static_cast<int>(used));
        if (!fresh) {
            return nullptr;
        }
        u = Union{a, b, &fresh};
    } else {
        QARNCSzListCompact(a);
        if (a == b) {
            // Merging a list into itself adds nothing, and appending to it
            // would move the block that is being read.
            return a;
        }
        // Appends go to the end; the order is restored afterwards.
        a->type = SzListUnsorted;
    }

    bool ok;
    if (typeA != SzListUnsorted && typeB != SzListUnsorted) {
        ok = unionSorted(u, typeA);
    } else if (typeA != SzListUnsorted) {
        ok = unionIntoSorted(u, typeA);
    } else if (typeB != SzListUnsorted) {
        ok = unionFromSorted(u, typeB);
    } else {
        ok = unionUnsorted(u);
    }

    if (!ok) {
        QARNC_ERR(QARNCErrGet());
        if (newList) {
            QARNCSzListFree(fresh);
        } else if ((*ref)->type != typeA) {
            // What was merged so far stays, in the order of A's type.
            QARNCSzListSort(*ref, typeA);
        }
        return nullptr;
    }
    return *u.out;
}
