#include "qarnc_file.h"

#include <sys/stat.h>

// Anyone can create files in /tmp.  A marker whose mere existence decides a
// switch for the whole system is believed only when root put it there: a
// regular file owned by root, not a link to one, and not a second name of
// one either (a hard link to any root file would otherwise pass, wherever
// the kernel lets users make them).
int QARNCFileIsTrustedMarker(const char *path)
{
    struct stat st;
    if (path == nullptr || lstat(path, &st) != 0) {
        return 0;
    }
    return (S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1) ? 1 : 0;
}
