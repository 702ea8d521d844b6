/*
 * Reads one key's value from a regular file named relative to a directory descriptor, through
 * qarncKvGetValue.
 */
#include "qarnc_err.h"
#include "qarnc_file.h"
#include "qarnc_key_value.h"
#include "file_key_value_internal.h"

#include <cerrno>
#include <fcntl.h>

int QARNCFileGetKeyValueAt(int dirfd, const char *name, const char *key, char *buf, int size, int flags)
{
    if (flags < 0 || name == nullptr || key == nullptr || (buf == nullptr && size != 0)) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    KvReader in;
    in.fd = QARNCFileOpenAt(dirfd, name, O_RDONLY, S_IFREG);
    if (in.fd < 0) {
        int e = errno;
        // EINVAL or ELOOP from the open count as a read failure and other errors as an open
        // failure. errno is put back so the caller sees the open's own.
        QARNC_ERR(e == EINVAL || e == ELOOP ? VelmErrReadFailed : VelmErrOpenFailed);
        errno = e;
        return -1;
    }
    return qarncKvGetValue(&in, key, buf, size, flags, QARNC_HERE);
}
