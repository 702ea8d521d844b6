#include "qarnc.h"

#include <cstdlib>
#include <cstring>

int QARNCStrSepPair(const char *str, SzList **list)
{
    if (!str || !list || !*list) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    char *copy = strdup(str);
    if (!copy) {
        QARNC_ERR(VelmErrOutOfMemory);
        return -1;
    }
    int result = -1;
    char *value = copy;
    char *key = strsep(&value, "=");
    if (!value) {
        QARNC_ERR(VelmErrBadParameter);
    } else if (QARNCStrTrimSpace(key, nullptr) <= 0) {
        QARNC_ERR(VelmErrBadParameter);
    } else if (QARNCSzListPush(list, key) >= 0) {
        QARNCStrTrimSpace(value, nullptr);
        if (QARNCSzListPush(list, value) >= 0) {
            result = 0;
        }
    }
    free(copy);
    return result;
}
