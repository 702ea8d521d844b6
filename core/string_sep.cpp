#include "qarnc.h"

#include <cstdlib>
#include <cstring>

int QARNCStrSep(const char *str, const char *delim, SzList **list)
{
    if (!str || !delim || !list || !*list) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    char *copy = strdup(str);
    if (!copy) {
        QARNC_ERR(VelmErrOutOfMemory);
        return -1;
    }
    int count = 0;
    char *cursor = copy;
    for (char *token; (token = strsep(&cursor, delim)) != nullptr; count++) {
        if (QARNCSzListPush(list, token) < 0) {
            count = -1;
            break;
        }
    }
    free(copy);
    return count;
}
