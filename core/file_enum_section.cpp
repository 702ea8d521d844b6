/*
 * Appends to *list the name of each section header line in the file, trimmed, cut at its last ']'
 * and without its first character, by walking the file line by line. Returns the list's item
 * count.
 */
#include "qarnc_err.h"
#include "qarnc_section.h"
#include "qarnc_string.h"
#include "file_key_value_internal.h"

#include <cstring>

// Appends the name of every section header line of the file to *list.
int QARNCFileEnumSection(const char *path, SzList **list)
{
    if (path == nullptr || list == nullptr || *list == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    int err = qarncKvEachLine(path, [&](const KvReader &in) {
        size_t len = in.len;
        if (QARNCFileLineIsSection(in.line, static_cast<int>(len)) != 1) {
            return 0;
        }
        // A line of 1024 bytes or more would not fit name with its terminator, so it ends the walk
        // with a buffer error.
        if (len >= 1024) {
            return static_cast<int>(VelmErrBufferTooSmall);
        }
        char name[1024];
        memcpy(name, in.line, len + 1);
        QARNCStrTrimSpace(name, nullptr);
        char *close = strrchr(name, ']');
        if (close != nullptr) {
            *close = '\0';
        }
        // A failed push answers kKvRecorded, so -1 is returned below without recording a second
        // error.
        return QARNCSzListPush(list, name + 1) < 0 ? kKvRecorded : 0;
    });
    if (err != 0) {
        if (err != kKvRecorded) {
            QARNC_ERR(err);
        }
        return -1;
    }
    return (*list)->nItem;
}
