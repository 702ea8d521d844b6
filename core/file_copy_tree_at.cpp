#include "file_listing_internal.h"
#include "file_roots_own_internal.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kCopyTreeDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A source that is no regular file after all (a FIFO or device put in its
// place) is opened without blocking or becoming a terminal, and refused.
constexpr int kCopyTreeFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// What the read/write copy moves at once where copy_file_range is refused.
constexpr size_t kCopyTreeBufferSize = size_t{256} << 10;
// The kernel's overflow id, nobody's: its rights are those every user has.
constexpr uid_t kCopyTreeNobody = 65534;

// Whose rights open the entries of a source directory: the program's own,
// or those of the user (uid) who could have put them there, as a member of
// no group; search: the directory is that user's own, and his search bit
// is set.
struct CopyTreeRights {
    bool own = true;
    uid_t uid = 0;
    bool search = false;
};

// The rights that open what the directory dir (as fstat saw it) holds,
// where what holds dir is opened with `outer`.  Only root can put an entry
// into root's own directory, so outer's rights hold on below it; another
// user's directory holds what he put there, and its entries are opened with
// his rights; into a directory of root's that others may write anybody may
// have put anything, and its entries are opened with nobody's.  So root's
// rights never reach a file through another user's entry: a hard link
// there to a file that only root may read is not read.
CopyTreeRights copyTreeRightsIn(const struct stat &dir, const CopyTreeRights &outer)
{
    if (dir.st_uid == 0 && (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        return {outer.own, outer.uid, false};
    }
    if (dir.st_uid == 0) {
        return {false, kCopyTreeNobody, false};
    }
    return {false, dir.st_uid, (dir.st_mode & S_IXUSR) != 0};
}

// A copy under way: whether it has made dst yet (and which entry that is),
// and its first failure, for the error record and errno.
struct CopyTreeRun {
    bool made = false;
    dev_t dev = 0;
    ino_t ino = 0;
    int code = VelmErrNone;
    int err = 0;
    int line = 0;
    // The read/write copy's buffer, allocated at its first use, and the
    // source filesystem from which copy_file_range refused to copy (to the
    // destination's, where every file of the copy goes).
    std::unique_ptr<char[]> buffer;
    bool noDirect = false;
    dev_t noDirectFrom = 0;
    // Once a user's rights have opened an entry: the program's own
    // filesystem ids, and its supplementary groups, which it holds again
    // when the copy ends (no group's rights go with a user's).
    bool foreign = false;
    uid_t ownUid = 0;
    gid_t ownGid = 0;
    std::vector<gid_t> groups;
    // What the source held (the bytes of its files and folders) when it was
    // looked at, and what the copy has met of it so far.
    unsigned long long held = 0;
    unsigned long long met = 0;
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

// Takes the filesystem ids uid and gid.  setfsuid and setfsgid report no
// failure: a second call that changes nothing returns the ids in force,
// which tells whether the first took.
bool copyTreeFsIds(uid_t uid, gid_t gid)
{
    setfsuid(uid);
    setfsgid(gid);
    return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == uid &&
           static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == gid;
}

// Opens name in dir with the rights given: a user's are taken for the open
// alone, and the program's own are back before anything else is done,
// whatever the open did.  A user's rights that cannot be taken open
// nothing (EPERM).
QARNCFd copyTreeOpen(int dir, const char *name, int flags, const CopyTreeRights &as, CopyTreeRun &r)
{
    if (as.own) {
        return QARNCFd(openat(dir, name, flags));
    }
    if (!r.foreign) {
        int n = getgroups(0, nullptr);
        r.groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
        if (n < 0 || getgroups(n, r.groups.data()) != n || setgroups(0, nullptr) != 0) {
            return QARNCFd();
        }
        r.foreign = true;
        r.ownUid = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
        r.ownGid = static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1)));
    }
    QARNCFd fd;
    int e = EPERM;
    if (copyTreeFsIds(as.uid, kCopyTreeNobody)) {
        fd.reset(openat(dir, name, flags));
        e = errno;
    }
    if (!copyTreeFsIds(r.ownUid, r.ownGid)) {
        errno = EPERM;
        return QARNCFd();   // what the user's rights opened closes, errno kept
    }
    errno = e;
    return fd;
}

// Opens the regular file name of dir for its copy with the rights given,
// and tells what it is in seen.  A user's own file that his owner's read
// bit opens, in his own directory that his search bit opens, is one that
// his rights open just as the program's do (the owner's bits alone decide
// for him): it stays opened as it was; any other file is opened again with
// his rights, and the kernel decides.  The switch of rights is thus made
// only where it can change what is opened.
QARNCFd copyTreeOpenFile(int dir, const char *name, const CopyTreeRights &as, struct stat &seen, CopyTreeRun &r)
{
    if (as.own || as.search) {
        QARNCFd fd(openat(dir, name, kCopyTreeFileFlags));
        if (fd && fstat(fd.get(), &seen) == 0 &&
            (as.own || (S_ISREG(seen.st_mode) && seen.st_uid == as.uid && (seen.st_mode & S_IRUSR) != 0))) {
            return fd;
        }
        if (as.own) {
            return QARNCFd();
        }
    }
    QARNCFd fd = copyTreeOpen(dir, name, kCopyTreeFileFlags, as, r);
    if (fd && fstat(fd.get(), &seen) != 0) {
        return QARNCFd();
    }
    return fd;
}

// The program's own filesystem ids and groups back once a user's rights
// were used; false when the kernel did not give them back.
bool copyTreeRegain(CopyTreeRun &r)
{
    if (!r.foreign) {
        return true;
    }
    r.foreign = false;
    bool ids = copyTreeFsIds(r.ownUid, r.ownGid);
    return setgroups(r.groups.size(), r.groups.data()) == 0 && ids;
}

// Opens the directory name of dir with the rights given, and tells what it
// is in st; none (the failure recorded) when it cannot be opened.
QARNCFd copyTreeOpenDir(int dir, const char *name, const CopyTreeRights &as, struct stat &st, CopyTreeRun &r)
{
    QARNCFd fd = copyTreeOpen(dir, name, kCopyTreeDirFlags, as, r);
    if (!fd || fstat(fd.get(), &st) != 0) {
        COPY_TREE_FAIL(r, VelmErrOpenFailed, errno);
        return QARNCFd();
    }
    return fd;
}

// Adds what an entry (as stat saw it) holds on its disk to sum.
void copyTreeHold(unsigned long long &sum, const struct stat &st)
{
    const unsigned long long bytes = static_cast<unsigned long long>(st.st_blocks) * 512;
    if (__builtin_add_overflow(sum, bytes, &sum)) {
        sum = ULLONG_MAX;
    }
}

// The copy meets an entry of the source (as fstat saw it once opened): a
// source that holds more than it did when it was looked at has been changed
// meanwhile, and the copy never writes more than was measured.
bool copyTreeMeet(const struct stat &st, CopyTreeRun &r)
{
    copyTreeHold(r.met, st);
    return r.met <= r.held || COPY_TREE_FAIL(r, VelmErrReadFailed, EBUSY);
}

// What the source holds must fit in the free space of the destination's
// filesystem, before anything of it is written there.
bool copyTreeFits(int dstDir, unsigned long long held, CopyTreeRun &r)
{
    struct statfs fs;
    if ((dstDir == AT_FDCWD ? statfs(".", &fs) : fstatfs(dstDir, &fs)) != 0) {
        return COPY_TREE_FAIL(r, VelmErrStatFailed, errno);
    }
    unsigned long long room;
    if (__builtin_mul_overflow(static_cast<unsigned long long>(fs.f_bavail),
                               static_cast<unsigned long long>(fs.f_bsize), &room)) {
        room = ULLONG_MAX;
    }
    return held <= room || COPY_TREE_FAIL(r, VelmErrWriteFailed, ENOSPC);
}

// Root's own entry, writable by nobody else: a directory or a file (with
// one link) of root's, or a link of root's (whose mode means nothing).
// Another kind is never copied, so never taken whole either.
bool copyTreeIsRootsOwn(const struct stat &st)
{
    const mode_t kind = st.st_mode & S_IFMT;
    if (kind == S_IFLNK) {
        return st.st_uid == 0;
    }
    return (kind == S_IFDIR || kind == S_IFREG) && qarncIsRootsOwn(st, kind);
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
    bool enter(QARNCFd fd)
    {
        DIR *d = qarncListingTaking(std::move(fd));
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

// What a look over a source tree found.
struct CopyTreeLook {
    bool rootsOwn = true;          // every entry root's own, closed to others
    unsigned long long held = 0;   // what its files and folders hold on their disk
};

// The whole source tree below the open directory top (as fstat saw it in
// `seen`; what holds top is opened with `outer`) is looked at before
// anything is written.  For a copy (forCopy), a tree deeper than a copy
// may go, or holding an entry that is not copied, fails it with nothing
// made, each directory is opened with the rights of whoever could have put
// it there, and the look adds up what the files and folders hold.
// Otherwise it only asks whether every entry is root's own, and stops at
// the first that is not (one below the depth a copy may go counts as not):
// no other user's directory is ever listed.
bool copyTreeLook(int top, const struct stat &seen, const CopyTreeRights &outer, bool forCopy, CopyTreeLook &look,
                  CopyTreeRun &r)
{
    look.rootsOwn = copyTreeIsRootsOwn(seen);
    copyTreeHold(look.held, seen);
    if (!forCopy && !look.rootsOwn) {
        return true;
    }
    CopyTreeWalk walk;
    std::vector<CopyTreeRights> as{copyTreeRightsIn(seen, outer)};
    if (!walk.enter(copyTreeOpen(top, ".", kCopyTreeDirFlags, outer, r))) {
        return COPY_TREE_FAIL(r, VelmErrOpenFailed, errno);
    }
    while (walk.depth() > 0) {
        const struct dirent *e = walk.next();
        if (e == nullptr) {
            if (errno != 0) {
                return COPY_TREE_FAIL(r, VelmErrReadFailed, errno);
            }
            walk.leave();
            as.pop_back();
            continue;
        }
        if (walk.depth() > QARNC_TREE_COPY_DEPTH_MAX) {
            look.rootsOwn = false;
            return !forCopy || COPY_TREE_FAIL(r, VelmErrBadParameter, ENAMETOOLONG);
        }
        // A directory is judged by what was opened, the rest by its entry.
        struct stat st;
        if (e->d_type != DT_DIR && fstatat(walk.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return COPY_TREE_FAIL(r, VelmErrReadFailed, errno);
        }
        const bool dir = e->d_type == DT_DIR || S_ISDIR(st.st_mode);
        QARNCFd sub;
        if (dir) {
            sub = copyTreeOpenDir(walk.fd(), e->d_name, as.back(), st, r);
            if (!sub) {
                return false;
            }
        }
        if (!copyTreeIsRootsOwn(st)) {
            look.rootsOwn = false;
            if (!forCopy) {
                return true;
            }
        }
        const mode_t kind = st.st_mode & S_IFMT;
        if (kind == S_IFDIR) {
            copyTreeHold(look.held, st);
            const CopyTreeRights in = copyTreeRightsIn(st, as.back());
            if (!walk.enter(std::move(sub))) {
                return COPY_TREE_FAIL(r, VelmErrOpenFailed, errno);
            }
            as.push_back(in);
        } else if (kind == S_IFREG) {
            copyTreeHold(look.held, st);
        } else if (kind != S_IFLNK) {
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
// they refuse it.  A file that holds fewer blocks than its length has
// holes: only its data (SEEK_DATA to SEEK_HOLE) is copied, and the copy
// gets its length at the end, so that it holds what the source holds, not
// what it is long.  The copy holds exactly the length the file had when it
// was opened: a source that changed meanwhile fails with EBUSY, one that
// ends early without a change with EIO.
bool copyTreeBytes(int in, const struct stat &seen, int out, CopyTreeRun &r)
{
    const off_t size = seen.st_size;
    const bool sparse = seen.st_blocks < (size + 511) / 512;
    // The data under way ends at `stop`; a sparse file's next data is
    // looked for there.
    off_t pos = 0, stop = sparse ? 0 : size;
    bool direct = !r.noDirect || r.noDirectFrom != seen.st_dev;
    while (pos < size) {
        if (pos == stop) {
            off_t data = lseek(in, pos, SEEK_DATA);
            if (data < 0 && errno != ENXIO) {
                return COPY_TREE_FAIL(r, VelmErrReadFailed, errno);
            }
            if (data < 0 || data >= size) {
                pos = size;   // a hole to the end
                break;
            }
            off_t hole = lseek(in, data, SEEK_HOLE);
            if (hole < 0) {
                return COPY_TREE_FAIL(r, VelmErrReadFailed, errno);
            }
            pos = data;
            stop = hole > data && hole < size ? hole : size;
        }
        const size_t want = static_cast<size_t>(stop - pos);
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
            if (n < 0 && errno != EINVAL) {
                // Refused between the two filesystems: so for every file
                // from this one.
                r.noDirect = true;
                r.noDirectFrom = seen.st_dev;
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
    if (sparse && pos == size && ftruncate(out, size) != 0) {
        return COPY_TREE_FAIL(r, VelmErrWriteFailed, errno);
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

// Copies the regular file name of srcDir, opened with the rights `as`, to
// the new file dstName of dstDir, from the descriptor that was checked;
// top: the file is the copy's own dst, and must fit where it goes.
bool copyTreeFile(int srcDir, const char *name, const CopyTreeRights &as, int dstDir, const char *dstName, bool top,
                  CopyTreeRun &r)
{
    struct stat seen;
    QARNCFd in = copyTreeOpenFile(srcDir, name, as, seen, r);
    if (!in || !S_ISREG(seen.st_mode)) {
        return COPY_TREE_FAIL(r, VelmErrOpenFailed, !in ? errno : EINVAL);
    }
    if (top) {
        copyTreeHold(r.held, seen);
    }
    if (!(top ? copyTreeFits(dstDir, r.held, r) : copyTreeMeet(seen, r))) {
        return false;
    }
    QARNCFd out(openat(dstDir, dstName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    bool ok = out || COPY_TREE_FAIL(r, VelmErrWriteFailed, errno);
    struct stat st;
    if (ok && top) {
        ok = fstat(out.get(), &st) == 0 || COPY_TREE_FAIL(r, VelmErrWriteFailed, errno);
        if (ok) {
            copyTreeMade(r, st);
        }
    }
    // Never a set-id bit; always the owner's own read and write.
    ok = ok &&
         (fchmod(out.get(), (seen.st_mode & 0755) | 0600) == 0 || COPY_TREE_FAIL(r, VelmErrWriteFailed, errno));
    ok = ok && copyTreeBytes(in.get(), seen, out.get(), r);
    // The close of a written file can report a lost write.
    if (out.close() != 0 && ok) {
        ok = COPY_TREE_FAIL(r, VelmErrWriteFailed, errno);
    }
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
    QARNCFd fd;
    mode_t mode;
};

// Makes the directory dstName in dstDir (0700 while it is filled) and opens
// it; the descriptor, or none.  top: the copy's own dst.
QARNCFd copyTreeMakeDir(int dstDir, const char *dstName, bool top, CopyTreeRun &r)
{
    if (mkdirat(dstDir, dstName, 0700) != 0) {
        COPY_TREE_FAIL(r, VelmErrWriteFailed, errno);
        return QARNCFd();
    }
    QARNCFd fd(openat(dstDir, dstName, kCopyTreeDirFlags));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || st.st_uid != geteuid()) {
        // Not the directory just made: somebody put his own in its place.
        COPY_TREE_FAIL(r, VelmErrWriteFailed, !fd ? errno : EPERM);
        return QARNCFd();
    }
    if (top) {
        copyTreeMade(r, st);
    }
    return fd;
}

// Copies the tree below the open directory top (as fstat saw it in
// `seen`; what holds top is opened with `outer`) into the directory dst of
// dstDir, which it makes.  Each level holds a descriptor of its source and
// one of its copy, and its entries are opened with the rights of whoever
// could have put them there.
bool copyTreeDirs(int top, const struct stat &seen, const CopyTreeRights &outer, int dstDir, const char *dst,
                  CopyTreeRun &r)
{
    std::vector<CopyTreeRights> as{copyTreeRightsIn(seen, outer)};
    CopyTreeWalk walk;
    // The copy's levels close before the source's when the copy ends.
    std::vector<CopyTreeDir> out;
    if (!copyTreeMeet(seen, r)) {
        return false;
    }
    QARNCFd fd = copyTreeMakeDir(dstDir, dst, true, r);
    if (!fd) {
        return false;
    }
    out.push_back({std::move(fd), seen.st_mode});
    bool ok = walk.enter(copyTreeOpen(top, ".", kCopyTreeDirFlags, outer, r)) ||
              COPY_TREE_FAIL(r, VelmErrOpenFailed, errno);
    while (ok && walk.depth() > 0) {
        const struct dirent *e = walk.next();
        if (e == nullptr) {
            if (errno != 0) {
                ok = COPY_TREE_FAIL(r, VelmErrReadFailed, errno);
                break;
            }
            // Full: the directory's own mode, never a set-id bit, always
            // the owner's own access.
            if (fchmod(out.back().fd.get(), (out.back().mode & 0755) | 0700) != 0) {
                ok = COPY_TREE_FAIL(r, VelmErrWriteFailed, errno);
                break;
            }
            out.pop_back();
            walk.leave();
            as.pop_back();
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
            ok = copyTreeFile(walk.fd(), name, as.back(), out.back().fd.get(), name, false, r);
        } else if (kind == S_IFLNK) {
            ok = copyTreeLink(walk.fd(), name, out.back().fd.get(), name, false, r);
        } else if (kind == S_IFDIR) {
            struct stat subSeen;
            QARNCFd sub = copyTreeOpenDir(walk.fd(), name, as.back(), subSeen, r);
            if (!sub || !copyTreeMeet(subSeen, r)) {
                ok = false;
                break;
            }
            QARNCFd copy = copyTreeMakeDir(out.back().fd.get(), name, false, r);
            if (!copy) {
                ok = false;
                break;
            }
            out.push_back({std::move(copy), subSeen.st_mode});
            const CopyTreeRights in = copyTreeRightsIn(subSeen, as.back());
            ok = walk.enter(std::move(sub)) || COPY_TREE_FAIL(r, VelmErrOpenFailed, errno);
            as.push_back(in);
        } else if (kind != 0) {
            ok = COPY_TREE_FAIL(r, VelmErrOpenFailed, EINVAL);
        } else {
            ok = false;
        }
    }
    return ok;
}

// Copies the entry src of srcDir to dst of dstDir.  Whoever could have put
// src there decides whose rights open it; a tree is looked at whole, and
// must fit where it goes, before anything of it is written.
bool copyTreeEntry(int srcDir, const char *src, int dstDir, const char *dst, CopyTreeRun &r)
{
    struct stat st, holder;
    if (fstatat(srcDir, src, &st, AT_SYMLINK_NOFOLLOW) != 0 || fstatat(srcDir, "", &holder, AT_EMPTY_PATH) != 0) {
        return COPY_TREE_FAIL(r, VelmErrOpenFailed, errno);
    }
    const CopyTreeRights outer = copyTreeRightsIn(holder, CopyTreeRights{});
    if (S_ISREG(st.st_mode)) {
        return copyTreeFile(srcDir, src, outer, dstDir, dst, true, r);
    }
    if (S_ISLNK(st.st_mode)) {
        return copyTreeLink(srcDir, src, dstDir, dst, true, r);
    }
    if (!S_ISDIR(st.st_mode)) {
        return COPY_TREE_FAIL(r, VelmErrOpenFailed, EINVAL);
    }
    QARNCFd top = copyTreeOpenDir(srcDir, src, outer, st, r);
    if (!top) {
        return false;
    }
    CopyTreeLook look;
    bool ok = copyTreeLook(top.get(), st, outer, true, look, r) && copyTreeFits(dstDir, look.held, r);
    r.held = look.held;
    return ok && copyTreeDirs(top.get(), st, outer, dstDir, dst, r);
}

#undef COPY_TREE_FAIL

}  // namespace

// A copy of the program's own, whatever the source's owner made of it: no
// link is followed, nothing but regular files, directories and links is
// copied, every entry of the copy is new, and another user's entries are
// read with his rights alone.  It syncs nothing: a whole staging is synced
// once, by its caller, when all of it is written.
int QARNCFileCopyTreeAt(int srcDir, const char *src, int dstDir, const char *dst)
{
    if (src == nullptr || src[0] == '\0' || !qarncIsEntryName(dst)) {
        QARNC_ERR(VelmErrBadParameter);
        errno = EINVAL;
        return -1;
    }
    CopyTreeRun r;
    bool ok = copyTreeEntry(srcDir, src, dstDir, dst, r);
    // The program's own rights are back before anything else is done, also
    // the removal of a failed copy.
    if (!copyTreeRegain(r) && ok) {
        ok = copyTreeFailAt(r, VelmErrOperationFailed, EPERM, __LINE__);
    }
    if (ok) {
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

// The look that a copy makes first, asking only whether the whole entry is
// root's own: it lists no directory that is not.
int QARNCFileTreeIsRootsAt(int dirfd, const char *name, struct stat *seen)
{
    if (name == nullptr || name[0] == '\0') {
        QARNC_ERR(VelmErrBadParameter);
        errno = EINVAL;
        return -1;
    }
    CopyTreeRun r;
    CopyTreeLook look;
    struct stat st;
    QARNCFd top;
    bool ok = fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || copyTreeFailAt(r, VelmErrOpenFailed, errno, __LINE__);
    if (ok && S_ISDIR(st.st_mode)) {
        top = copyTreeOpenDir(dirfd, name, CopyTreeRights{}, st, r);
        ok = top && copyTreeLook(top.get(), st, CopyTreeRights{}, false, look, r);
    } else if (ok) {
        look.rootsOwn = copyTreeIsRootsOwn(st);
    }
    if (!ok) {
        QARNCErrSet(r.code, __FILE_NAME__, r.line);
        errno = r.err;
        return -1;
    }
    if (seen != nullptr) {
        *seen = st;
    }
    return look.rootsOwn ? 1 : 0;
}
