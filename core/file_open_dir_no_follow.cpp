#include "qarnc_err.h"
#include "qarnc_file.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A directory that a journal names by its path is opened again by that path
// only as long as every component is still a directory of its own: another
// user who could write a folder on the way may have put a link there since,
// and the program must not follow it to somebody else's tree.
int QARNCFileOpenDirNoFollow(const char *path)
{
    if (path == nullptr || path[0] != '/') {
        QARNC_ERR(VelmErrBadParameter);
        errno = EINVAL;
        return -1;
    }
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        QARNC_ERR(VelmErrOpenFailed);
        errno = e;
        return -1;
    }
    char name[NAME_MAX + 1];
    for (const char *p = path; *p != '\0';) {
        while (*p == '/') {
            ++p;
        }
        size_t len = strcspn(p, "/");
        if (len == 0) {
            break;
        }
        int err = 0;
        if (len > NAME_MAX) {
            err = ENAMETOOLONG;
        } else if ((len == 1 && p[0] == '.') || (len == 2 && p[0] == '.' && p[1] == '.')) {
            err = EINVAL;
        }
        int next = -1;
        if (err == 0) {
            memcpy(name, p, len);
            name[len] = '\0';
            next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            err = next < 0 ? errno : 0;
            // A link refused as no directory is told as the link it is.
            struct stat st;
            if (err == ENOTDIR && fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                err = ELOOP;
            }
        }
        close(fd);
        if (next < 0) {
            QARNC_ERR(err == EINVAL ? VelmErrBadParameter : VelmErrOpenFailed);
            errno = err;
            return -1;
        }
        fd = next;
        p += len;
    }
    return fd;
}
