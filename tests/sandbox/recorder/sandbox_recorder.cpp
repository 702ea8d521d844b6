// The sandbox's recorder of disk writes (Appliance::disk with recorded):
//   sandbox_recorder PARENT-PID IMAGES-DIR MOUNT-POINT LOG READY-FD
// A pass-through FUSE filesystem over the image files in IMAGES-DIR, served
// at MOUNT-POINT, to which the loop devices of the recorded disks are
// attached.  Every file is opened for direct I/O: no page cache lies
// between a loop device and this program, so each write arrives here as the
// loop device issues it, and each flush as the fsync that a loop device
// makes of its backing file (loop devices do not do FUA: the block layer
// sends them a flush instead).  One thread serves the requests one at a
// time, so the order of the log is the order in which the disks took them.
//
// The log, in the byte order of this machine, is a sequence of records: a
// head {u32 kind, u32 name length, u64 offset, u64 length}, the image's
// name and, for a write, the bytes written; for a mark, its text.  Kinds:
// 1 write, 2 flush, 3 zeros (a discard or a write of zeros over offset and
// length), 4 mark.  Each record goes to the log in one write(2), before the
// request is answered.
//
// Two control files at the root of the mount, never images:
//   .start   "DIR": copies every image into DIR (made by the caller), then
//            empties the log; a recording begins with those copies
//   .mark    any text: a mark in the log (a test's own landmark, written
//            from inside the appliance through a bind of this file)
// The program ends when the mount goes (the test unmounts it), on SIGTERM,
// or when the test process dies.  It prints "ready" on READY-FD once the
// filesystem is mounted, and closes it.  Small, static and never sanitized,
// like the sandbox's other helpers; the test process, which forks for
// runFunction, never serves the filesystem itself.
#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

enum Kind : uint32_t { KindWrite = 1, KindFlush = 2, KindZeros = 3, KindMark = 4 };

struct RecordHead {
    uint32_t kind;
    uint32_t nameLength;
    uint64_t offset;
    uint64_t length;
};

constexpr char kStart[] = ".start";
constexpr char kMark[] = ".mark";
// The handle of an open control file; an image's is its descriptor.
constexpr uint64_t kStartHandle = UINT64_MAX;
constexpr uint64_t kMarkHandle = UINT64_MAX - 1;

int gImages = -1;   // the images' folder
int gLog = -1;
std::string gLogPath;

// The leaf of a path at the root ("/name"), or "" for anything deeper, the
// root itself, and hidden names other than the control files.
std::string leafOf(const char *path)
{
    if (path[0] != '/' || path[1] == '\0' || strchr(path + 1, '/') != nullptr) {
        return "";
    }
    std::string leaf = path + 1;
    if (leaf[0] == '.' && leaf != kStart && leaf != kMark) {
        return "";
    }
    return leaf;
}

bool isControl(const std::string &leaf)
{
    return leaf == kStart || leaf == kMark;
}

// Appends one record.  A log that cannot be written ends the program: a
// recording with a gap would give crash states that no disk could show.
void record(Kind kind, const std::string &name, uint64_t offset, uint64_t length, const void *data, size_t size)
{
    RecordHead head{kind, static_cast<uint32_t>(name.size()), offset, length};
    iovec parts[3] = {{&head, sizeof(head)}, {const_cast<char *>(name.data()), name.size()},
                      {const_cast<void *>(data), size}};
    size_t want = sizeof(head) + name.size() + size;
    ssize_t n = writev(gLog, parts, 3);
    if (n < 0 || static_cast<size_t>(n) != want) {
        fprintf(stderr, "sandbox_recorder: cannot write the log %s: %s\n", gLogPath.c_str(),
                n < 0 ? strerror(errno) : "short write");
        _exit(3);
    }
}

// A copy of the image `name` at dirFd/name (made afresh), its runs of
// zeros left as holes.  0, or -errno.
int copyImage(const std::string &name, int dirFd)
{
    int in = openat(gImages, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        return -errno;
    }
    int out = openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        int e = errno;
        close(in);
        return -e;
    }
    std::vector<char> block(1 << 16);
    const std::vector<char> zeros(block.size());
    off_t at = 0;
    int rc = 0;
    for (ssize_t n; rc == 0 && (n = pread(in, block.data(), block.size(), at)) != 0; at += n) {
        if (n < 0) {
            rc = -errno;
        } else if (memcmp(block.data(), zeros.data(), static_cast<size_t>(n)) != 0 &&
                   pwrite(out, block.data(), static_cast<size_t>(n), at) != n) {
            rc = -errno;
        }
    }
    if (rc == 0 && ftruncate(out, at) != 0) {
        rc = -errno;
    }
    close(in);
    if (close(out) != 0 && rc == 0) {
        rc = -errno;
    }
    return rc;
}

// The recording's start: the images copied into dir, then the log emptied.
// Served between two requests, so no write of a disk falls in between.
int startRecording(const std::string &dir)
{
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        return -errno;
    }
    int rc = 0;
    DIR *images = fdopendir(dup(gImages));
    if (images == nullptr) {
        rc = -errno;
    }
    while (rc == 0 && images != nullptr) {
        errno = 0;
        struct dirent *e = readdir(images);
        if (e == nullptr) {
            rc = -errno;
            break;
        }
        struct stat st;
        if (e->d_name[0] != '.' && fstatat(gImages, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            rc = copyImage(e->d_name, dirFd);
        }
    }
    if (images != nullptr) {
        closedir(images);
    }
    close(dirFd);
    if (rc == 0 && ftruncate(gLog, 0) != 0) {
        rc = -errno;
    }
    return rc;
}

int opGetattr(const char *path, struct stat *st, fuse_file_info *)
{
    if (strcmp(path, "/") == 0) {
        return fstat(gImages, st) == 0 ? 0 : -errno;
    }
    std::string leaf = leafOf(path);
    if (leaf.empty()) {
        return -ENOENT;
    }
    if (isControl(leaf)) {
        memset(st, 0, sizeof(*st));
        st->st_mode = S_IFREG | 0200;
        st->st_nlink = 1;
        return 0;
    }
    if (fstatat(gImages, leaf.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
        return -errno;
    }
    return S_ISREG(st->st_mode) ? 0 : -ENOENT;
}

int opReaddir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, fuse_file_info *, fuse_readdir_flags)
{
    if (strcmp(path, "/") != 0) {
        return -ENOTDIR;
    }
    DIR *dir = fdopendir(dup(gImages));
    if (dir == nullptr) {
        return -errno;
    }
    fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] != '.') {
            fill(buf, e->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
        }
    }
    closedir(dir);
    return 0;
}

int opOpen(const char *path, fuse_file_info *fi)
{
    std::string leaf = leafOf(path);
    if (leaf.empty()) {
        return -ENOENT;
    }
    // Every write and read goes to this program as it is made.
    fi->direct_io = 1;
    fi->keep_cache = 0;
    if (isControl(leaf)) {
        if ((fi->flags & O_ACCMODE) != O_WRONLY) {
            return -EACCES;
        }
        fi->fh = leaf == kStart ? kStartHandle : kMarkHandle;
        return 0;
    }
    int fd = openat(gImages, leaf.c_str(), (fi->flags & O_ACCMODE) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int opRead(const char *, char *buf, size_t size, off_t offset, fuse_file_info *fi)
{
    if (fi->fh == kStartHandle || fi->fh == kMarkHandle) {
        return -EBADF;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(static_cast<int>(fi->fh), buf + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -errno;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

int opWrite(const char *path, const char *buf, size_t size, off_t offset, fuse_file_info *fi)
{
    if (fi->fh == kMarkHandle) {
        std::string text(buf, size);
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        record(KindMark, "", 0, text.size(), text.data(), text.size());
        return static_cast<int>(size);
    }
    if (fi->fh == kStartHandle) {
        std::string dir(buf, size);
        while (!dir.empty() && dir.back() == '\n') {
            dir.pop_back();
        }
        int rc = startRecording(dir);
        return rc != 0 ? rc : static_cast<int>(size);
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(static_cast<int>(fi->fh), buf + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n < 0 ? -errno : -EIO;
        }
        done += static_cast<size_t>(n);
    }
    record(KindWrite, path + 1, static_cast<uint64_t>(offset), size, buf, size);
    return static_cast<int>(size);
}

// The loop device's flush.  This machine keeps its power, so the image
// needs no sync of its own: what counts is where the flush stands among
// the writes.
int opFsync(const char *path, int, fuse_file_info *fi)
{
    if (fi->fh == kStartHandle || fi->fh == kMarkHandle) {
        return 0;
    }
    record(KindFlush, path + 1, 0, 0, nullptr, 0);
    return 0;
}

// A discard or a write of zeros: the range reads as zeros afterwards.  Any
// other allocation leaves the bytes as they are.
int opFallocate(const char *path, int mode, off_t offset, off_t length, fuse_file_info *fi)
{
    if (fi == nullptr || fi->fh == kStartHandle || fi->fh == kMarkHandle) {
        return -EOPNOTSUPP;
    }
    if (fallocate(static_cast<int>(fi->fh), mode, offset, length) != 0) {
        return -errno;
    }
    if ((mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) != 0) {
        record(KindZeros, path + 1, static_cast<uint64_t>(offset), static_cast<uint64_t>(length), nullptr, 0);
    }
    return 0;
}

// The shell's "> file" truncates the control files first; an image keeps
// its size (a disk never changes size under its filesystem).
int opTruncate(const char *path, off_t, fuse_file_info *)
{
    return isControl(leafOf(path)) ? 0 : -EPERM;
}

int opRelease(const char *, fuse_file_info *fi)
{
    if (fi->fh != kStartHandle && fi->fh != kMarkHandle) {
        close(static_cast<int>(fi->fh));
    }
    return 0;
}

int opStatfs(const char *, struct statvfs *st)
{
    return fstatvfs(gImages, st) == 0 ? 0 : -errno;
}

void *opInit(fuse_conn_info *conn, fuse_config *cfg)
{
    // Nothing cached in the kernel: each request reaches this program, and
    // an image made in the folder is seen at once.
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    return nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: sandbox_recorder PARENT-PID IMAGES-DIR MOUNT-POINT LOG READY-FD\n");
        return 2;
    }
    // Gone with the test process, whatever ends it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != static_cast<pid_t>(strtol(argv[1], nullptr, 10))) {
        return 2;
    }
    int ready = atoi(argv[5]);
    gImages = open(argv[2], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    gLogPath = argv[4];
    gLog = open(argv[4], O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (gImages < 0 || gLog < 0) {
        fprintf(stderr, "sandbox_recorder: cannot open %s: %s\n", gImages < 0 ? argv[2] : argv[4], strerror(errno));
        return 1;
    }
    fuse_operations ops{};
    ops.getattr = opGetattr;
    ops.readdir = opReaddir;
    ops.open = opOpen;
    ops.read = opRead;
    ops.write = opWrite;
    ops.fsync = opFsync;
    ops.fallocate = opFallocate;
    ops.truncate = opTruncate;
    ops.release = opRelease;
    ops.statfs = opStatfs;
    ops.init = opInit;
    char program[] = "sandbox_recorder";
    char option[] = "-o";
    char options[] = "fsname=sandbox-recorder,subtype=recorder";
    char *fuseArgv[] = {program, option, options, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
    fuse *fs = fuse_new(&args, &ops, sizeof(ops), nullptr);
    if (fs == nullptr) {
        fprintf(stderr, "sandbox_recorder: fuse_new failed\n");
        return 1;
    }
    if (fuse_mount(fs, argv[3]) != 0) {
        fprintf(stderr, "sandbox_recorder: cannot mount on %s\n", argv[3]);
        fuse_destroy(fs);
        return 1;
    }
    fuse_session *session = fuse_get_session(fs);
    int rc = fuse_set_signal_handlers(session) == 0 ? 0 : 1;
    if (rc == 0) {
        (void)!write(ready, "ready\n", 6);
        close(ready);
        // One thread: requests are served, and logged, one after another.
        rc = fuse_loop(fs) < 0 ? 1 : 0;
        fuse_remove_signal_handlers(session);
    }
    fuse_unmount(fs);
    fuse_destroy(fs);
    return rc;
}
