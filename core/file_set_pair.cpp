#include "qarnc_err.h"
#include "qarnc_section.h"
#include "file_key_value_internal.h"

// The whole file is replaced by the pairs of the hash.  It is written under
// a temporary name and renamed into place only when every write, the flush
// and the sync succeeded, so a full disk leaves the old content.  An existing
// file keeps its owner, group and mode; a new one gets the default mode.
int QARNCFileSetPair(const char *path, const SzHash *hash, const char *format)
{
    if (path == nullptr || hash == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    int err = qarncKvRewrite(path, [&](KvRewrite &rw) {
        return QARNCSzHash2File(rw.temp.fp, nullptr, hash, format) != 0 ? kKvRecorded : 0;
    });
    if (err != 0) {
        if (err != kKvRecorded) {
            QARNC_ERR(err);
        }
        return -1;
    }
    return 0;
}
