#include "file_listing_internal.h"
#include "qarnc_err.h"
#include "qarnc_file.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kCopyTreeDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A source that is no regular file after all (a FIFO or device put in its
// place) is opened without blocking or becoming a terminal, and refused.
constexpr int kCopyTreeFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// What the read/write copy moves at once where copy_file_range is refused.
constexpr size_t kCopyTreeBufferSize = size_t{256} << 10;

// A copy under way: whether it has made dst yet (and which entry that is),
// and its first failure, for the error record and errno.
struct CopyTreeRun {
    bool made = false;
    dev_t dev = 0;
    ino_t ino = 0;
    int code = VelmErrNone;
    int err = 0;
    int line = 0;
    // The read/write copy's buffer, allocated at its first use.
    std::unique_ptr<char[]> buffer;
};

bool copyTreeFailAt(CopyTreeRun &r, int code, int err, int line)
{
    r.code = code;
    r.err = err;
    r.line = line;
    return false;
}

// The record names the line of the failure, not of the clean-up after it.
#define COPY_TREE_FAIL(r, code, err) copyTreeFailAt((r), (code), (err), __LINE__)

void copyTreeMade(CopyTreeRun &r, const struct stat &st)
{
    r.made = true;
    r.dev = st.st_dev;
    r.ino = st.st_ino;
}

// The directories from the top of a walk down to the one being read, one
// stream each: the walk needs no recursion, and its depth, bounded by the
// caller, bounds the descriptors it holds.
class CopyTreeWalk {
public:
    CopyTreeWalk() = default;
    CopyTreeWalk(const CopyTreeWalk &) = delete;
    CopyTreeWalk &operator=(const CopyTreeWalk &) = delete;
    ~CopyTreeWalk()
    {
        while (!levels_.empty()) {
            leave();
        }
    }
    // Goes down into the directory fd, which it takes: a descriptor of its
    // own, opened for the walk, so that the listing starts at the start.
    bool enter(int fd)
    {
        DIR *d = qarncListingTaking(fd);
        if (d == nullptr) {
            return false;
        }
        levels_.push_back(d);
        return true;
    }
    void leave()
    {
        closedir(levels_.back());
        levels_.pop_back();
    }
    // How many names below the top the entries of the current directory lie.
    int depth() const { return static_cast<int>(levels_.size()); }
    int fd() const { return dirfd(levels_.back()); }
    // The next entry of the current directory ("." and ".." passed over);
    // nullptr at its end (errno 0) or on a read error, which is not its end.
    const struct dirent *next()
    {
        for (;;) {
            errno = 0;
            const struct dirent *e = readdir(levels_.back());
            if (e == nullptr || (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)) {
                return e;
            }
        }
    }

private:
    std::vector<DIR *> levels_;
};

// The kind of an entry (S_IFMT bits) as its directory tells it, from its
// inode where the directory does not; 0 when that cannot be read.
mode_t copyTreeKind(int dir, const struct dirent *e, CopyTreeRun &r)
{
    switch (e->d_type) {
    case DT_REG: return S_IFREG;
    case DT_DIR: return S_IFDIR;
    case DT_LNK: return S_IFLNK;
    case DT_UNKNOWN: break;
    default: return S_IFIFO;   // a FIFO, device or socket: refused alike
    }
    struct stat st;
    if (fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        COPY_TREE_FAIL(r, VelmErrReadFailed, errno);
        return 0;
    }
    return st.st_mode & S_IFMT;
}

// The whole source tree is looked at before anything is written: one deeper
// than a copy may go, or holding an entry that is not copied, fails the
// copy with nothing made.
bool copyTreeCheck(int top, CopyTreeRun &r)
{
    CopyTreeWalk walk;
    int own = openat(top, ".", kCopyTreeDirFlags);
    if (own < 0 || !walk.enter(own)) {
        return COPY_TREE_FAIL(r, VelmErrOpenFailed, errno);
    }
    while (walk.depth() > 0) {
        const struct dirent *e = walk.next();
        if (e == nullptr) {
            if (errno != 0) {
                return COPY_TREE_FAIL(r, VelmErrReadFailed, errno);
            }
            walk.leave();
            continue;
        }
        if (walk.depth() > QARNC_TREE_COPY_DEPTH_MAX) {
            return COPY_TREE_FAIL(r, VelmErrBadParameter, ENAMETOOLONG);
        }
        mode_t kind = copyTreeKind(walk.fd(), e, r);
        if (kind == 0) {
            return false;
        }
        if (kind == S_IFDIR) {
            int sub = openat(walk.fd(), e->d_name, kCopyTreeDirFlags);
            if (sub < 0 || !walk.enter(sub)) {
                return COPY_TREE_FAIL(r, VelmErrOpenFailed, errno);
            }
        } else if (kind != S_IFREG && kind != S_IFLNK) {
            return COPY_TREE_FAIL(r, VelmErrOpenFailed, EINVAL);
        }
    }
    return true;
}

bool copyTreeSameTimes(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Copies the bytes of the regular file in (as fstat saw it in `seen`) to
// out: copy_file_range where the filesystems take it, read and write where
// they refuse it.  The copy holds exactly the length the file had when it
// was opened: a source that changed meanwhile fails with EBUSY, one that
// ends early without a change with EIO.
bool copyTreeBytes(int in, const struct stat &seen, int out, CopyTreeRun &r)
{
    const off_t size = seen.st_size;
    off_t pos = 0;
    bool direct = true;
    while (pos < size) {
        const size_t want = static_cast<size_t>(size - pos);
        if (direct) {
            off_t inPos = pos, outPos = pos;
            ssize_t n = copy_file_range(in, &inPos, out, &outPos, want < (1u << 30) ? want : (1u << 30), 0);
            if (n > 0) {
                pos += n;
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
                return COPY_TREE_FAIL(r, VelmErrWriteFailed, errno);
            }
            // Refused, or no bytes before the end: the plain copy says
            // which.
            direct = false;
        }
        if (!r.buffer) {
            r.buffer.reset(new (std::nothrow) char[kCopyTreeBufferSize]);
            if (!r.buffer) {
                return COPY_TREE_FAIL(r, VelmErrOutOfMemory, ENOMEM);
            }
        }
        ssize_t n = pread(in, r.buffer.get(), want < kCopyTreeBufferSize ? want : kCopyTreeBufferSize, pos);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // A read error is not the end of the file.
            return COPY_TREE_FAIL(r, VelmErrReadFailed, errno);
        }
        if (n == 0) {
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = pwrite(out, r.buffer.get() + done, static_cast<size_t>(n - done), pos + done);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                return COPY_TREE_FAIL(r, VelmErrWriteFailed, w < 0 ? errno : ENOSPC);
            }
            done += w;
        }
        pos += n;
    }
    struct stat now;
    if (fstat(in, &now) != 0) {
        return COPY_TREE_FAIL(r, VelmErrReadFailed, errno);
    }
    if (now.st_size != seen.st_size || !copyTreeSameTimes(now.st_mtim, seen.st_mtim) ||
        !copyTreeSameTimes(now.st_ctim, seen.st_ctim)) {
        return COPY_TREE_FAIL(r, VelmErrReadFailed, EBUSY);
    }
    return pos == size || COPY_TREE_FAIL(r, VelmErrReadFailed, EIO);
}

// Copies the regular file name of srcDir to the new file dstName of dstDir,
// from the descriptor that was checked; top: the copy's own dst.
bool copyTreeFile(int srcDir, const char *name, int dstDir, const char *dstName, bool top, CopyTreeRun &r)
{
    int in = openat(srcDir, name, kCopyTreeFileFlags);
    struct stat seen;
    if (in < 0 || fstat(in, &seen) != 0 || !S_ISREG(seen.st_mode)) {
        int e = in < 0 ? errno : EINVAL;
        if (in >= 0) {
            close(in);
        }
        return COPY_TREE_FAIL(r, VelmErrOpenFailed, e);
    }
    int out = openat(dstDir, dstName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = out >= 0 || COPY_TREE_FAIL(r, VelmErrWriteFailed, errno);
    struct stat st;
    if (ok && top) {
        ok = fstat(out, &st) == 0 || COPY_TREE_FAIL(r, VelmErrWriteFailed, errno);
        if (ok) {
            copyTreeMade(r, st);
        }
    }
    // Never a set-id bit; always the owner's own read and write.
    ok = ok && (fchmod(out, (seen.st_mode & 0755) | 0600) == 0 || COPY_TREE_FAIL(r, VelmErrWriteFailed, errno));
    ok = ok && copyTreeBytes(in, seen, out, r);
    if (out >= 0 && close(out) != 0 && ok) {
        ok = COPY_TREE_FAIL(r, VelmErrWriteFailed, errno);
    }
    close(in);
    return ok;
}

// Makes the link name of srcDir again as dstName of dstDir, with the same
// target text; the target is never looked at.
bool copyTreeLink(int srcDir, const char *name, int dstDir, const char *dstName, bool top, CopyTreeRun &r)
{
    char target[PATH_MAX];
    ssize_t n = readlinkat(srcDir, name, target, sizeof(target));
    if (n < 0 || static_cast<size_t>(n) >= sizeof(target)) {
        return COPY_TREE_FAIL(r, VelmErrReadFailed, n < 0 ? errno : ENAMETOOLONG);
    }
    target[n] = '\0';
    if (symlinkat(target, dstDir, dstName) != 0) {
        return COPY_TREE_FAIL(r, VelmErrWriteFailed, errno);
    }
    struct stat st;
    if (top) {
        if (fstatat(dstDir, dstName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return COPY_TREE_FAIL(r, VelmErrWriteFailed, errno);
        }
        copyTreeMade(r, st);
    }
    return true;
}

// A directory of the copy while it is filled: its descriptor and the mode
// it gets once it is full.
struct CopyTreeDir {
    int fd;
    mode_t mode;
};

// Makes the directory dstName in dstDir (0700 while it is filled) and opens
// it; the descriptor, or -1.  top: the copy's own dst.
int copyTreeMakeDir(int dstDir, const char *dstName, bool top, CopyTreeRun &r)
{
    if (mkdirat(dstDir, dstName, 0700) != 0) {
        COPY_TREE_FAIL(r, VelmErrWriteFailed, errno);
        return -1;
    }
    int fd = openat(dstDir, dstName, kCopyTreeDirFlags);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
        // Not the directory just made: somebody put his own in its place.
        COPY_TREE_FAIL(r, VelmErrWriteFailed, fd < 0 ? errno : EPERM);
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    if (top) {
        copyTreeMade(r, st);
    }
    return fd;
}

// Copies the tree below the open directory top (as fstat saw it in
// `seen`) into the directory dst of dstDir, which it makes.  Each level
// holds a descriptor of its source and one of its copy.
bool copyTreeDirs(int top, const struct stat &seen, int dstDir, const char *dst, CopyTreeRun &r)
{
    std::vector<CopyTreeDir> out;
    CopyTreeWalk walk;
    int fd = copyTreeMakeDir(dstDir, dst, true, r);
    if (fd < 0) {
        return false;
    }
    out.push_back({fd, seen.st_mode});
    int own = openat(top, ".", kCopyTreeDirFlags);
    bool ok = (own >= 0 && walk.enter(own)) || COPY_TREE_FAIL(r, VelmErrOpenFailed, errno);
    while (ok && walk.depth() > 0) {
        const struct dirent *e = walk.next();
        if (e == nullptr) {
            if (errno != 0) {
                ok = COPY_TREE_FAIL(r, VelmErrReadFailed, errno);
                break;
            }
            // Full: the directory's own mode, never a set-id bit, always
            // the owner's own access.
            if (fchmod(out.back().fd, (out.back().mode & 0755) | 0700) != 0) {
                ok = COPY_TREE_FAIL(r, VelmErrWriteFailed, errno);
                break;
            }
            close(out.back().fd);
            out.pop_back();
            walk.leave();
            continue;
        }
        // The source may have grown deeper since it was checked.
        if (walk.depth() > QARNC_TREE_COPY_DEPTH_MAX) {
            ok = COPY_TREE_FAIL(r, VelmErrBadParameter, ENAMETOOLONG);
            break;
        }
        const char *name = e->d_name;
        mode_t kind = copyTreeKind(walk.fd(), e, r);
        if (kind == S_IFREG) {
            ok = copyTreeFile(walk.fd(), name, out.back().fd, name, false, r);
        } else if (kind == S_IFLNK) {
            ok = copyTreeLink(walk.fd(), name, out.back().fd, name, false, r);
        } else if (kind == S_IFDIR) {
            int sub = openat(walk.fd(), name, kCopyTreeDirFlags);
            struct stat subSeen;
            if (sub < 0 || fstat(sub, &subSeen) != 0) {
                ok = COPY_TREE_FAIL(r, VelmErrOpenFailed, errno);
                if (sub >= 0) {
                    close(sub);
                }
                break;
            }
            int copy = copyTreeMakeDir(out.back().fd, name, false, r);
            if (copy < 0) {
                close(sub);
                ok = false;
                break;
            }
            out.push_back({copy, subSeen.st_mode});
            ok = walk.enter(sub) || COPY_TREE_FAIL(r, VelmErrOpenFailed, errno);
        } else if (kind != 0) {
            ok = COPY_TREE_FAIL(r, VelmErrOpenFailed, EINVAL);
        } else {
            ok = false;
        }
    }
    for (const CopyTreeDir &d : out) {
        close(d.fd);
    }
    return ok;
}

// Copies the entry src of srcDir to dst of dstDir.
bool copyTreeEntry(int srcDir, const char *src, int dstDir, const char *dst, CopyTreeRun &r)
{
    struct stat st;
    if (fstatat(srcDir, src, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return COPY_TREE_FAIL(r, VelmErrOpenFailed, errno);
    }
    if (S_ISREG(st.st_mode)) {
        return copyTreeFile(srcDir, src, dstDir, dst, true, r);
    }
    if (S_ISLNK(st.st_mode)) {
        return copyTreeLink(srcDir, src, dstDir, dst, true, r);
    }
    if (!S_ISDIR(st.st_mode)) {
        return COPY_TREE_FAIL(r, VelmErrOpenFailed, EINVAL);
    }
    int top = openat(srcDir, src, kCopyTreeDirFlags);
    if (top < 0 || fstat(top, &st) != 0) {
        int e = errno;
        if (top >= 0) {
            close(top);
        }
        return COPY_TREE_FAIL(r, VelmErrOpenFailed, e);
    }
    bool ok = copyTreeCheck(top, r) && copyTreeDirs(top, st, dstDir, dst, r);
    close(top);
    return ok;
}

#undef COPY_TREE_FAIL

}  // namespace

// A copy of the program's own, whatever the source's owner made of it: no
// link is followed, nothing but regular files, directories and links is
// copied, and every entry of the copy is new.  It syncs nothing: a whole
// staging is synced once, by its caller, when all of it is written.
int QARNCFileCopyTreeAt(int srcDir, const char *src, int dstDir, const char *dst)
{
    if (src == nullptr || src[0] == '\0' || dst == nullptr || dst[0] == '\0' || strchr(dst, '/') != nullptr ||
        strcmp(dst, ".") == 0 || strcmp(dst, "..") == 0) {
        QARNC_ERR(VelmErrBadParameter);
        errno = EINVAL;
        return -1;
    }
    CopyTreeRun r;
    if (copyTreeEntry(srcDir, src, dstDir, dst, r)) {
        return 0;
    }
    // What the copy made goes again, and only while dst still holds it.
    int rc = -1;
    struct stat atName;
    if (r.made) {
        if (fstatat(dstDir, dst, &atName, AT_SYMLINK_NOFOLLOW) != 0) {
            rc = errno == ENOENT ? -1 : -2;
        } else if (atName.st_dev != r.dev || atName.st_ino != r.ino) {
            rc = -2;   // moved away, and another entry holds the name: neither is touched
        } else {
            rc = QARNCFileRemoveTreeAt(dstDir, dst) == 0 ? -1 : -2;
        }
    }
    QARNCErrSet(r.code, __FILE_NAME__, r.line);
    errno = r.err;
    return rc;
}
