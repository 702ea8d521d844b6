#include "file_listing_internal.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"
#include "qarnc_scope.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kEmptyDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A directory above the one being emptied: which directory it is, the name
// under which its child was entered and where its listing stood then.  Only
// this is kept of it, never a descriptor, so that a tree of any depth is
// emptied with two descriptors of its own at the most.
struct EmptyDirAncestor {
    dev_t dev;
    ino_t ino;
    long pos;
    std::string child;
};

// A listing of the directory fd from its start, on an open file of its
// own: where another descriptor of the directory stood, or that a listing
// was sought to its end, never carries over (on ext4, a listing whose first
// read is at the end reads nothing after a rewind either).  nullptr with
// errno; ENOENT when the directory has been removed.
DIR *emptyDirListing(int fd)
{
    return qarncListingTaking(QARNCFd(openat(fd, ".", kEmptyDirOpenFlags)));
}

// Empties the open directory top, depth first and without recursion: it
// goes down into a subdirectory by name and back up by "..", which must be
// the directory it came from; otherwise the subdirectory was moved out of
// the tree meanwhile, and nothing of what is now above it is touched
// (EBUSY).  Where a directory on the way was removed by somebody else, it
// starts again from the top.  False at the first entry that would not go
// (errno set).  A directory changed under readdir may hide names from it:
// its passes go on until one finds nothing left to remove.
bool emptyDirWalk(int top)
{
    struct stat topSeen;
    if (fstat(top, &topSeen) != 0) {
        return false;
    }
    struct stat cur = topSeen;
    std::vector<EmptyDirAncestor> above;
    DIR *d = nullptr;
    bool removed = false;   // by the current pass of the current directory
    int err = 0;
    for (;;) {
        if (d == nullptr) {
            above.clear();
            cur = topSeen;
            removed = false;
            d = emptyDirListing(top);
            if (d == nullptr) {
                if (errno == ENOENT) {
                    return true;   // removed: nothing left in it
                }
                err = errno;
                break;
            }
        }
        errno = 0;
        struct dirent *entry = readdir(d);
        if (entry == nullptr) {
            // A read error is not the end of the directory.
            if (errno != 0) {
                err = errno;
                break;
            }
            if (removed) {
                DIR *again = emptyDirListing(dirfd(d));
                if (again == nullptr && errno != ENOENT) {
                    err = errno;
                    break;
                }
                closedir(d);
                d = again;
                removed = false;
                continue;
            }
            if (above.empty()) {
                closedir(d);
                return true;
            }
            EmptyDirAncestor &a = above.back();
            QARNCFd up(openat(dirfd(d), "..", kEmptyDirOpenFlags));
            if (!up && errno == ENOENT) {
                closedir(d);
                d = nullptr;
                continue;
            }
            struct stat ups;
            if (!up || fstat(up.get(), &ups) != 0 || ups.st_dev != a.dev || ups.st_ino != a.ino) {
                err = !up ? errno : EBUSY;
                break;
            }
            // The emptied directory goes by its name only while the name
            // still holds it.
            struct stat at;
            if (fstatat(up.get(), a.child.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 && at.st_dev == cur.st_dev &&
                at.st_ino == cur.st_ino && unlinkat(up.get(), a.child.c_str(), AT_REMOVEDIR) != 0 &&
                errno != ENOENT) {
                err = errno;
                break;
            }
            closedir(d);
            d = qarncListingTaking(std::move(up));
            if (d == nullptr) {
                err = errno;
                break;
            }
            // The rest of this pass, then one more from the start.
            seekdir(d, a.pos);
            cur = ups;
            above.pop_back();
            removed = true;
            continue;
        }
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            continue;
        }
        bool isDir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) {
                    continue;
                }
                err = errno;
                break;
            }
            isDir = S_ISDIR(st.st_mode);
        }
        if (!isDir) {
            if (unlinkat(dirfd(d), name, 0) == 0 || errno == ENOENT) {
                removed = true;
                continue;
            }
            if (errno != EISDIR) {
                err = errno;
                break;
            }
        }
        QARNCFd sub(openat(dirfd(d), name, kEmptyDirOpenFlags));
        struct stat subs;
        if (!sub || fstat(sub.get(), &subs) != 0) {
            const int e = errno;
            if (e == ENOENT) {
                continue;
            }
            if (e == ENOTDIR || e == ELOOP) {
                removed = true;   // no longer a directory: the next pass takes it as what it is now
                continue;
            }
            err = e;
            break;
        }
        above.push_back({cur.st_dev, cur.st_ino, telldir(d), name});
        closedir(d);
        d = qarncListingTaking(std::move(sub));
        if (d == nullptr) {
            err = errno;
            break;
        }
        cur = subs;
        removed = false;
    }
    if (d != nullptr) {
        closedir(d);
    }
    errno = err;
    return false;
}

}  // namespace

// Empties a directory through its descriptor: what it holds goes, links
// removed and never followed, wherever the directory's name now points.
int QARNCFileEmptyDir(int fd)
{
    if (fd < 0) {
        QARNC_ERR(VelmErrBadParameter);
        errno = EBADF;
        return -1;
    }
    if (!emptyDirWalk(fd)) {
        QARNCErrnoKeep keep;
        QARNC_ERR(VelmErrWriteFailed);
        return -1;
    }
    return 0;
}
