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
    bool args = checksumFile != nullptr && name != nullptr && name[0] != '\0' && lines != nullptr && *lines != nullptr;
    KvReader in;
    in.fd = args ? QARNCFileOpenAt(dirfd, checksumFile, O_RDONLY, S_IFREG) : -1;
    int err = !args                                                  ? VelmErrBadParameter
              : in.fd >= 0                                           ? 0
              : errno == EINVAL || errno == ENOTDIR || errno == ELOOP ? VelmErrReadFailed
                                                                     : VelmErrOpenFailed;
    int found = err == 0 ? cksumLinesTake(&in, name, flags, lines, &err) : -1;
    if (err != 0) {
        QARNC_ERR(err);
    }
    return found;
}
