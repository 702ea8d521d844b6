#include "qarnc.h"
#include "file_key_value_internal.h"

#include <cerrno>
#include <sys/stat.h>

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
    KvTempOwner owner;
    struct stat st;
    if (stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            QARNC_ERR(VelmErrOpenFailed);
            return -1;
        }
        owner.chown = true;
        owner.uid = st.st_uid;
        owner.gid = st.st_gid;
        owner.chmod = true;
        owner.mode = st.st_mode;
    } else if (errno != ENOENT) {
        QARNC_ERR(VelmErrStatFailed);
        return -1;
    }
    KvTemp temp;
    int err = qarncKvTempOpen(&temp, path, owner.chmod ? 0600 : 0666);
    if (err != 0) {
        QARNC_ERR(err);
        return -1;
    }
    if (QARNCSzHash2File(temp.fp, nullptr, hash, format) != 0) {
        return -1;
    }
    err = qarncKvTempCommit(&temp, path, owner);
    if (err != 0) {
        QARNC_ERR(err);
        return -1;
    }
    return 0;
}
