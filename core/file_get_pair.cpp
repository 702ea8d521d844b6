#include "qarnc.h"
#include "file_key_value_internal.h"

// Loads every key=value line of the file (comments skipped) into *hash; the
// last of duplicate keys wins.  Returns the hash's item count.
int QARNCFileGetPair(const char *path, SzHash **hash)
{
    if (path == nullptr || hash == nullptr || *hash == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    KvReader in;
    int err = qarncKvOpenRead(path, &in);
    if (err != 0) {
        QARNC_ERR(err);
        return -1;
    }
    KvList pair(QARNCSzListAlloc(512));
    if (pair.list == nullptr) {
        QARNC_ERR(VelmErrOutOfMemory);
        return -1;
    }
    int got;
    while ((got = qarncKvReadLine(&in)) > 0) {
        if (in.line[0] == ';' || in.line[0] == '#') {
            continue;
        }
        err = qarncKvStorePair(in.line, &pair.list, hash);
        if (err != 0) {
            QARNC_ERR(err);
            return -1;
        }
    }
    if (got < 0) {
        QARNC_ERR(in.error);
        return -1;
    }
    return (*hash)->nItem;
}
