#include "qarnc.h"

#include <sys/stat.h>

// Anyone can create files in /tmp.  A marker whose mere existence decides a
// switch for the whole system is believed only when root put it there: a
// regular file owned by root, and not a link to one.
int QARNCFileIsTrustedMarker(const char *path)
{
    struct stat st;
    if (path == nullptr || lstat(path, &st) != 0) {
        return 0;
    }
    return (S_ISREG(st.st_mode) && st.st_uid == 0) ? 1 : 0;
}
