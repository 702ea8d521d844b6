#include "qarnc_err.h"
#include "qarnc_file.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

// Only absolute paths of at least two characters are asked about, so "/"
// itself is refused; a missing path is a plain "no".
int QARNCFileCheckDir(const char *path)
{
    if (path == nullptr || strlen(path) < 2 || path[0] != '/') {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    struct stat st;
    if (stat(path, &st) != 0) {
        if (errno != ENOENT) {
            QARNC_ERR(VelmErrStatFailed);
        }
        return 0;
    }
    return S_ISDIR(st.st_mode) ? 1 : 0;
}
