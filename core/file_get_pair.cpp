#include "qarnc_err.h"
#include "qarnc_section.h"
#include "file_key_value_internal.h"

// Loads every key=value line of the file (comments skipped) into *hash; the
// last of duplicate keys wins.  Returns the hash's item count.
int QARNCFileGetPair(const char *path, SzHash **hash)
{
    if (path == nullptr || hash == nullptr || *hash == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    int err = qarncKvLoadPairs(path, nullptr, hash);
    if (err != 0) {
        QARNC_ERR(err);
        return -1;
    }
    return (*hash)->nItem;
}
