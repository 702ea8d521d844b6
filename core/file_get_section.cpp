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
    KvReader in;
    int err = qarncKvOpenRead(path, &in);
    if (err != 0) {
        QARNC_ERR(err);
        return -1;
    }
    int got;
    bool inside = false;
    while ((got = qarncKvReadLine(&in)) > 0) {
        if (!inside) {
            inside = QARNCFileLineIsSection(in.line, static_cast<int>(in.len)) == 1
                && QARNCFileMatchSection(in.line, static_cast<int>(in.len), section) == 1;
            continue;
        }
        if (in.line[0] == '[') {
            break;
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
