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
    KvFile in(fopen(path, "re"));
    if (in.fp == nullptr) {
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    KvLine line;
    ssize_t len;
    while ((len = getline(&line.buf, &line.cap, in.fp)) >= 0) {
        if (QARNCFileLineIsSection(line.buf, static_cast<int>(len)) != 1) {
            continue;
        }
        if (len >= 1024) {
            QARNC_ERR(VelmErrBufferTooSmall);
            return -1;
        }
        char name[1024];
        memcpy(name, line.buf, static_cast<size_t>(len) + 1);
        QARNCStrTrimSpace(name, nullptr);
        char *close = strrchr(name, ']');
        if (close != nullptr) {
            *close = '\0';
        }
        if (QARNCSzListPush(list, name + 1) < 0) {
            return -1;
        }
    }
    if (ferror(in.fp)) {
        QARNC_ERR(VelmErrReadFailed);
        return -1;
    }
    return (*list)->nItem;
}
