#include "qarnc_hash.h"
#include "qarnc_list.h"

// Live keys in slot order; without a list only their number.
int QARNCSzHashEnumKey(const SzHash *hash, SzList **list)
{
    if (hash == nullptr) {
        return -1;
    }
    int count = 0;
    for (int i = 0; i < hash->nSlots; ++i) {
        const char *key = hash->slot[i].key;
        if (key == nullptr) {
            continue;
        }
        if (list != nullptr && QARNCSzListPush(list, key) < 0) {
            return -1;
        }
        ++count;
    }
    return count;
}
