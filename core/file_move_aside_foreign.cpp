#include "qarnc_err.h"
#include "qarnc_file.h"

#include <fcntl.h>

// Root needs some fixed names in /tmp for itself (a mount point, a result
// file).  Whatever another user left there is neither used, entered nor
// deleted: it is renamed, as it is, to a fresh name beside it, which
// renameat2's RENAME_NOREPLACE guarantees nobody else holds.
int QARNCFileMoveAsideForeign(const char *path, mode_t kind, char *movedTo, size_t size)
{
    if (path == nullptr || path[0] != '/') {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    return QARNCFileMoveAsideForeignAt(AT_FDCWD, path, kind, movedTo, size);
}
