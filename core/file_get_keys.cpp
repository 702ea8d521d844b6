#include "qarnc_err.h"
#include "qarnc_section.h"
#include "qarnc_string.h"
#include "file_key_value_internal.h"

#include <cstring>
#include <syslog.h>

// Loads the key/value lines of the file, split at the first of the
// separator characters, into *hash.  With wanted keys, only those are
// loaded, each from its first line, and reading stops when all are found;
// without (or with an empty list), every line is loaded and the last of
// duplicate keys wins.  Returns the hash's item count.
int QARNCFileGetKeys(const char *path, const SzList *wanted, SzHash **hash, const char *separators)
{
    if (path == nullptr || hash == nullptr || *hash == nullptr || separators == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    KvList work(QARNCSzListAlloc(512));
    if (work.list == nullptr) {
        QARNC_ERR(VelmErrOutOfMemory);
        return -1;
    }
    if (wanted != nullptr && QARNCSzListOr(&work.list, wanted, 0) == nullptr) {
        QARNC_LOG(LOG_ERR, "QARNCSzListOr() failed!! velmerr=[0x%04X]", QARNCErrGet());
        return -1;
    }
    const bool choose = work.list->nItem > 0;
    int err = qarncKvEachLine(path, [&](const KvReader &in) {
        if (in.line[0] == ';' || in.line[0] == '#') {
            return 0;
        }
        char *cursor = in.line;
        char *key = QARNCStrSepSkipEmpty(&cursor, separators);
        if (key == nullptr || cursor == nullptr) {
            return 0;   // no separator behind the key
        }
        char *value = cursor;
        if (QARNCStrTrimSpace(key, nullptr) <= 0) {
            return 0;   // blank key
        }
        QARNCStrTrimSpace(value, nullptr);
        int at = choose ? QARNCSzListFind(work.list, key) : 0;
        if (at < 0) {
            return 0;
        }
        if (QARNCSzHashSetValue(hash, key, value) < 0) {
            return static_cast<int>(VelmErrOutOfMemory);
        }
        if (!choose) {
            return 0;
        }
        QARNCSzListRemove(work.list, at);
        return work.list->nItem == 0 ? kKvStop : 0;
    });
    if (err != 0) {
        QARNC_ERR(err);
        return -1;
    }
    return (*hash)->nItem;
}
