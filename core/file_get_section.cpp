#include "qarnc.h"
#include "file_key_value_internal.h"

// Loads the pairs of the first section named `section` into *hash (a later
// duplicate key replaces an earlier one).  The section ends at the next line
// that begins with '['.  Returns the hash's item count, also when the
// section is absent.
int QARNCFileGetSection(const char *path, const char *section, SzHash **hash)
{
    if (path == nullptr || section == nullptr || hash == nullptr || *hash == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    KvList pair(QARNCSzListAlloc(512));
    if (pair.list == nullptr) {
        QARNC_ERR(VelmErrOutOfMemory);
        return -1;
    }
    KvFile in(fopen(path, "re"));
    if (in.fp == nullptr) {
        QARNC_ERR(VelmErrOpenFailed);
        return -1;
    }
    KvLine line;
    ssize_t len;
    bool inside = false;
    while ((len = getline(&line.buf, &line.cap, in.fp)) >= 0) {
        if (!inside) {
            inside = QARNCFileLineIsSection(line.buf, static_cast<int>(len)) == 1
                && QARNCFileMatchSection(line.buf, static_cast<int>(len), section) == 1;
            continue;
        }
        if (line.buf[0] == '[') {
            break;
        }
        int err = qarncKvStorePair(line.buf, &pair.list, hash);
        if (err != 0) {
            QARNC_ERR(err);
            return -1;
        }
    }
    if (len < 0 && ferror(in.fp)) {
        QARNC_ERR(VelmErrReadFailed);
        return -1;
    }
    return (*hash)->nItem;
}
