#include "cksum_internal.h"
#include "file_key_value_internal.h"
#include "qarnc_cksum.h"
#include "qarnc_err.h"
#include "qarnc_file.h"

#include <cerrno>
#include <fcntl.h>

// The checksum file of a patch, read through the directory the caller
// opened: whoever renames a folder on the patch's path, or puts a link in
// it, changes nothing of the lines found.
int QARNCCksumLinesFindAt(int dirfd, const char *checksumFile, const char *name, int flags, SzList **lines)
{
    if (checksumFile == nullptr || name == nullptr || name[0] == '\0' || lines == nullptr || *lines == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    KvReader in;
    in.fd = QARNCFileOpenAt(dirfd, checksumFile, O_RDONLY, S_IFREG);
    if (in.fd < 0) {
        int e = errno;
        QARNC_ERR(e == EINVAL || e == ENOTDIR || e == ELOOP ? VelmErrReadFailed : VelmErrOpenFailed);
        errno = e;
        return -1;
    }
    int err = 0;
    int found = cksumLinesTake(&in, name, flags, lines, &err);
    if (found < 0 && err != 0) {
        QARNC_ERR(err);
    }
    return found;
}
