#include "file_listing_internal.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kBoundedOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The names that a pass holds at once, over all the levels it is in: a
// directory's listing beyond them waits for the next pass.
constexpr size_t kBoundedNamesHeld = 1 << 16;

// A directory of the tree that the pass is in: held open, with the names
// its listing found when the pass entered it and how far the pass got.
struct BoundedLevel {
    QARNCFd fd;
    struct stat seen;
    std::vector<std::string> names;
    size_t next = 0;
};

// The names in the directory fd now, read whole before any of them goes
// (at most room of them: the rest waits for the next pass, and cut says
// so).  An entry made while the pass removes the others is not among them.
// False with errno: a read error is not the end of the listing.
bool boundedListing(int fd, size_t room, std::vector<std::string> &names, bool &cut)
{
    names.clear();
    DIR *d = qarncListingTaking(QARNCFd(openat(fd, ".", kBoundedOpenFlags)));
    if (d == nullptr) {
        return false;
    }
    for (;;) {
        errno = 0;
        struct dirent *e = readdir(d);
        if (e == nullptr) {
            int err = errno;
            closedir(d);
            errno = err;
            return err == 0;
        }
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) {
            continue;
        }
        if (names.size() >= room) {
            cut = true;
            closedir(d);
            return true;
        }
        names.emplace_back(e->d_name);
    }
}

bool sameEntry(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The directory at name in parent, entered: held open only while it is the
// directory that stood there (seen), with its listing.  1 entered, 0 not a
// directory of the tree now (gone, or something else at the name: left for
// the next pass), -1 with errno.
int enterLevel(int parent, const char *name, const struct stat &seen, size_t room, BoundedLevel &level, bool &cut)
{
    level.fd.reset(openat(parent, name, kBoundedOpenFlags));
    if (!level.fd) {
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? 0 : -1;
    }
    if (fstat(level.fd.get(), &level.seen) != 0) {
        return -1;
    }
    if (!sameEntry(level.seen, seen)) {
        return 0;
    }
    return boundedListing(level.fd.get(), room, level.names, cut) ? 1 : -1;
}

// Removes the emptied directory at name in parent, only while the name
// still holds it.  0 gone, 1 still there (entries in it), -1 with errno.
int removeEmptied(int parent, const char *name, const struct stat &emptied)
{
    struct stat at;
    if (fstatat(parent, name, &at, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    if (!sameEntry(at, emptied)) {
        return 0;   // another entry took its place: not the one asked for
    }
    if (unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) {
        return 0;
    }
    return errno == ENOTEMPTY || errno == EEXIST ? 1 : -1;
}

// One pass over the tree at name in dirfd: every directory listed once,
// when the pass enters it, and what that listing found removed, at most
// depthMax levels below name; what the pass did not find or could not
// reach stays.  cut: a listing held more names than a pass may hold.  0
// the tree is gone, 1 it stays, -1 with errno.
int boundedPass(int dirfd, const char *name, int depthMax, bool &cut)
{
    cut = false;
    struct stat top;
    if (fstatat(dirfd, name, &top, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    if (!S_ISDIR(top.st_mode)) {
        return unlinkat(dirfd, name, 0) == 0 || errno == ENOENT ? 0 : errno == EISDIR ? 1 : -1;
    }
    std::vector<BoundedLevel> levels(1);
    int rc = enterLevel(dirfd, name, top, kBoundedNamesHeld, levels.back(), cut);
    if (rc <= 0) {
        return rc < 0 ? -1 : 1;
    }
    size_t held = levels.back().names.size();
    while (!levels.empty()) {
        BoundedLevel &level = levels.back();
        if (level.next == level.names.size()) {
            BoundedLevel done = std::move(level);
            levels.pop_back();
            held -= done.names.size();
            if (levels.empty()) {
                break;
            }
            BoundedLevel &up = levels.back();
            if (removeEmptied(up.fd.get(), up.names[up.next - 1].c_str(), done.seen) < 0) {
                return -1;
            }
            continue;
        }
        const char *entry = level.names[level.next++].c_str();
        struct stat st;
        if (fstatat(level.fd.get(), entry, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue;
            }
            return -1;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (unlinkat(level.fd.get(), entry, 0) == 0 || errno == ENOENT) {
                continue;
            }
            if (errno != EISDIR) {
                return -1;
            }
            continue;   // a directory now: the next pass takes it as one
        }
        if (static_cast<int>(levels.size()) > depthMax) {
            continue;   // deeper than any tree of the caller's
        }
        BoundedLevel sub;
        rc = enterLevel(level.fd.get(), entry, st, kBoundedNamesHeld - held, sub, cut);
        if (rc < 0) {
            return -1;
        }
        if (rc == 0) {
            continue;
        }
        held += sub.names.size();
        levels.push_back(std::move(sub));
    }
    return removeEmptied(dirfd, name, top);
}

}  // namespace

// The removal of a tree that others may keep filling: whoever keeps making
// entries in it never holds the caller.  A pass takes what was there when
// it listed each directory; another pass follows only for what a listing
// could not hold, never for what others made meanwhile.
int QARNCFileRemoveTreeBoundedAt(int dirfd, const char *name, int passes)
{
    if (!qarncIsEntryName(name) || passes < 1) {
        QARNC_ERR(VelmErrBadParameter);
        errno = EINVAL;
        return -1;
    }
    for (int pass = 0; pass < passes; ++pass) {
        bool cut = false;
        int rc = boundedPass(dirfd, name, QARNC_TREE_COPY_DEPTH_MAX, cut);
        if (rc < 0) {
            int e = errno;
            QARNC_ERR(VelmErrWriteFailed);
            errno = e;
            return -1;
        }
        if (rc == 0 || !cut) {
            return rc;
        }
    }
    return 1;
}
