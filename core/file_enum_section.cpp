#include "qarnc.h"
#include "file_key_value_internal.h"

#include <cstring>

// Appends the name of every section header line of the file to *list.
int QARNCFileEnumSection(const char *path, SzList **list)
{
    if (path == nullptr || list == nullptr || *list == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    KvReader in;
    int err = qarncKvOpenRead(path, &in);
    if (err != 0) {
        QARNC_ERR(err);
        return -1;
    }
    int got;
    while ((got = qarncKvReadLine(&in)) > 0) {
        size_t len = in.len;
        if (QARNCFileLineIsSection(in.line, static_cast<int>(len)) != 1) {
            continue;
        }
        if (len >= 1024) {
            QARNC_ERR(VelmErrBufferTooSmall);
            return -1;
        }
        char name[1024];
        memcpy(name, in.line, len + 1);
        QARNCStrTrimSpace(name, nullptr);
        char *close = strrchr(name, ']');
        if (close != nullptr) {
            *close = '\0';
        }
        if (QARNCSzListPush(list, name + 1) < 0) {
            return -1;
        }
    }
    if (got < 0) {
        QARNC_ERR(in.error);
        return -1;
    }
    return (*list)->nItem;
}
