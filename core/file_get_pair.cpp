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
    KvFile in(fopen(path, "re"));
    if (in.fp == nullptr) {
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    KvList pair(QARNCSzListAlloc(512));
    if (pair.list == nullptr) {
        QARNC_ERR(VelmErrOutOfMemory);
        return -1;
    }
    KvLine line;
    while (getline(&line.buf, &line.cap, in.fp) >= 0) {
        if (line.buf[0] == ';' || line.buf[0] == '#') {
            continue;
        }
        int err = qarncKvStorePair(line.buf, &pair.list, hash);
        if (err != 0) {
            QARNC_ERR(err);
            return -1;
        }
    }
    if (ferror(in.fp)) {
        QARNC_ERR(VelmErrReadFailed);
        return -1;
    }
    return (*hash)->nItem;
}
