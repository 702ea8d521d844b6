// Disks of the appliance: ext2 and ext4 images on loop devices, present as
// block nodes in the appliance's /dev.
#include "sandbox.h"
#include "sandbox_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sandbox {

using namespace detail;

namespace {

constexpr char kMkfsExt2[] = "/sbin/mkfs.ext2";
constexpr char kMkfsExt4[] = "/sbin/mkfs.ext4";
constexpr char kDebugfs[] = "/sbin/debugfs";

// A free loop device configured on image, opened for reading and writing.
// Parallel tests race for the same free device: the loser sees EBUSY and
// asks again.
int attachLoop(const std::string &image, std::string &device)
{
    int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        fail("open /dev/loop-control");
    }
    int backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (backing < 0) {
        close(control);
        fail("open " + image);
    }
    int fd = -1;
    int err = 0;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        int n = ioctl(control, LOOP_CTL_GET_FREE);
        if (n < 0) {
            err = errno;
            break;
        }
        device = "/dev/loop" + std::to_string(n);
        fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            err = errno;
            if (err == ENOENT) {   // the node is still being made
                usleep(10000);
                continue;
            }
            break;
        }
        loop_config config{};
        config.fd = static_cast<unsigned>(backing);
        // Detached by the kernel once the last descriptor closes, so a test
        // process that dies leaves no attached device behind.
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        snprintf(reinterpret_cast<char *>(config.info.lo_file_name), LO_NAME_SIZE, "%s", image.c_str());
        if (ioctl(fd, LOOP_CONFIGURE, &config) != 0) {
            err = errno;
            close(fd);
            fd = -1;
            if (err != EBUSY) {
                break;
            }
        }
    }
    close(backing);
    close(control);
    if (fd < 0) {
        errno = err;
        fail("attach " + image + " to a loop device");
    }
    return fd;
}

void checkName(const std::string &name)
{
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        failPlain("bad disk name \"" + name + "\"");
    }
}

}  // namespace

void detail::detachLoop(int fd) noexcept
{
    // Autoclear would detach it at the close anyway; clearing does it now.
    (void)ioctl(fd, LOOP_CLR_FD, 0);
    close(fd);
}

void detail::copyImage(const std::string &src, const std::string &dst)
{
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        fail("open " + src);
    }
    int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        int e = errno;
        close(in);
        errno = e;
        fail("create " + dst);
    }
    std::vector<char> block(1 << 16);
    const std::vector<char> zeros(block.size());
    off_t at = 0;
    bool ok = true;
    for (ssize_t n; ok && (n = pread(in, block.data(), block.size(), at)) != 0; at += n) {
        ok = n > 0 && (std::equal(block.begin(), block.begin() + n, zeros.begin()) ||
                       pwrite(out, block.data(), static_cast<size_t>(n), at) == n);
    }
    ok = ok && ftruncate(out, at) == 0;
    int e = errno;
    close(in);
    if (close(out) != 0 && ok) {
        e = errno;
        ok = false;
    }
    if (!ok) {
        errno = e;
        fail("copy " + src + " to " + dst);
    }
}

void Appliance::checkNewDisk(const std::string &name) const
{
    checkName(name);
    for (const Disk &d : disks_) {
        if (d.name == name) {
            failPlain("disk " + name + " exists already");
        }
    }
}

std::string Appliance::diskImage(const std::string &name, bool recorded)
{
    if (recorded) {
        startRecorder();
    }
    return base_ + (recorded ? "/recorded/" : "/disks/") + name + ".img";
}

void Appliance::disk(const std::string &name, long long sizeKB, const std::map<std::string, std::string> &files,
                     DiskFs fs, bool recorded)
{
    checkNewDisk(name);
    std::string content = base_ + "/disks/" + name + ".d";
    std::string image = diskImage(name, recorded);
    if (mkdir(content.c_str(), 0755) != 0) {
        fail("mkdir " + content);
    }
    int contentFd = open(content.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (contentFd < 0) {
        fail("open " + content);
    }
    try {
        for (const auto &[path, data] : files) {
            writeFileIn(contentFd, path, data, 0644);
        }
    } catch (...) {
        close(contentFd);
        throw;
    }
    close(contentFd);
    std::vector<std::string> mkfs = {fs == DiskFs::Ext2 ? kMkfsExt2 : kMkfsExt4, "-q", "-F"};
    if (fs == DiskFs::Ext4AsExt2) {
        // ext2's features and the journal: the ext4 driver takes such a
        // filesystem as type ext2 (an extent or a checksum would make it
        // refuse) and writes through the journal.
        mkfs.insert(mkfs.end(), {"-O", "none,has_journal,ext_attr,resize_inode,dir_index,filetype,sparse_super,"
                                       "large_file"});
    }
    if (fs != DiskFs::Ext2) {
        // The inode tables and the journal zeroed by mkfs itself: a mounted
        // ext4 would otherwise zero them in the background, writing to the
        // disk at moments that no program of the appliance chose.
        mkfs.insert(mkfs.end(), {"-E", "lazy_itable_init=0,lazy_journal_init=0"});
    }
    mkfs.insert(mkfs.end(), {"-d", content, image, std::to_string(sizeKB) + "k"});
    HostCommand made = runHost(mkfs);
    if (made.status != 0) {
        failPlain(mkfs[0] + " of disk " + name + " failed (" + std::to_string(made.status) + "): " + made.err);
    }
    attachDisk(name, image, recorded);
}

void Appliance::diskFromImage(const std::string &name, const std::string &hostImage, bool recorded)
{
    checkNewDisk(name);
    std::string image = diskImage(name, recorded);
    copyImage(hostImage, image);
    attachDisk(name, image, recorded);
}

// A recorded disk's image is read directly (debugfs, the copies) and
// written only through the recorder's file of the same name.
void Appliance::attachDisk(const std::string &name, const std::string &image, bool recorded)
{
    Disk d;
    d.name = name;
    d.image = image;
    d.recorded = recorded;
    d.fd = attachLoop(recorded ? base_ + "/recorder/" + name + ".img" : image, d.loop);
    disks_.push_back(d);   // detached at teardown from here on
    struct stat st;
    if (fstat(d.fd, &st) != 0) {
        fail("stat " + d.loop);
    }
    std::string node = root_ + "/dev/" + name;
    if (mknod(node.c_str(), S_IFBLK | 0660, st.st_rdev) != 0) {
        fail("mknod " + node);
    }
}

const Appliance::Disk &Appliance::findDisk(const std::string &name) const
{
    for (const Disk &d : disks_) {
        if (d.name == name) {
            return d;
        }
    }
    failPlain("no disk " + name);
}

std::string Appliance::diskLoopDevice(const std::string &name) const
{
    return findDisk(name).loop;
}

namespace {

// The counters of a loop device's requests (/sys/block/loopN/stat: those
// read, written, discarded and flushed, their sectors and times, and the
// requests in flight), or "" when one is in flight.
std::string requestCounters(const std::string &loop)
{
    const std::string path = "/sys/block/" + loop.substr(loop.rfind('/') + 1) + "/stat";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail("open " + path);
    }
    std::string text = readFd(fd);
    close(fd);
    std::vector<unsigned long long> fields;
    for (size_t i = text.find_first_not_of(' '); i < text.size(); i = text.find_first_not_of(" \n", i)) {
        size_t end = 0;
        fields.push_back(std::stoull(text.substr(i), &end));
        i += end;
    }
    constexpr size_t kInFlight = 8;
    if (fields.size() <= kInFlight) {
        failPlain("unexpected " + path + ": " + text);
    }
    return fields[kInFlight] == 0 ? text : "";
}

}  // namespace

// Why the copies hold what a power cut would leave, and nothing more.  A
// filesystem on a loop device keeps what it has not written out in its own
// cache (the pages of its files and the loop device's buffers); it reaches
// the loop device only when the filesystem writes it (a sync, a journal
// commit, writeback), and the loop device then writes it into its backing
// file: with buffered I/O (attachLoop asks for no LO_FLAGS_DIRECT_IO), that
// is into the page cache of the filesystem that holds the image.  A read of
// the image through that page cache sees every write that the loop device
// has made, whether or not this machine has put it on its own disk yet
// (this machine keeps its power), and none that the loop device has not
// made: the cache of the loop device and that of the filesystem on it are
// other caches, which the read never reaches (nothing here flushes the loop
// device, unlike debugfs()).  With direct I/O it would be the same: the
// loop device's writes would drop the cached pages that they replace.  The
// copies are thus disks that wrote each request they were given, at a
// moment when their own write cache held nothing: the power cut that every
// journal must survive.  The kernel may still write while the programs are
// stopped (a journal commit on its timer, writeback, a sync() of another
// process on this machine): that is the disk a moment later, which a power
// cut may leave as well, provided that each copy, and all of them together,
// show one moment.  So they are taken while no request of the devices is in
// flight and again until none started or ended meanwhile.
void Appliance::diskImagesAsAtPowerCut(const std::map<std::string, std::string> &copies) const
{
    std::vector<const Disk *> disks;
    for (const auto &copy : copies) {
        disks.push_back(&findDisk(copy.first));
    }
    auto counters = [&disks] {
        std::string all;
        for (const Disk *d : disks) {
            std::string c = requestCounters(d->loop);
            if (c.empty()) {
                return std::string();
            }
            all += c;
        }
        return all;
    };
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string before = counters();
        if (before.empty()) {
            usleep(10000);
            continue;
        }
        size_t i = 0;
        for (const auto &copy : copies) {
            unlink(copy.second.c_str());   // an earlier attempt's
            copyImage(disks[i++]->image, copy.second);
        }
        if (counters() == before) {
            return;
        }
    }
    failPlain("the disks kept writing: no copy shows one moment");
}

namespace {

// Writes back what the runs left in the device's cache, so that the image
// file shows it, then runs one debugfs request on the image.
HostCommand debugfs(int loopFd, const std::string &image, const std::string &request)
{
    if (ioctl(loopFd, BLKFLSBUF, 0) != 0) {
        fail("flush the loop device of " + image);
    }
    HostCommand r = runHost({kDebugfs, "-R", request, image});
    if (r.status != 0) {
        failPlain("debugfs " + request + " on " + image + " failed: " + r.err);
    }
    return r;
}

std::string quoted(const std::string &path)
{
    if (path.find('"') != std::string::npos) {
        failPlain("a disk path may not contain '\"': " + path);
    }
    return "\"/" + path.substr(std::min(path.size(), path.find_first_not_of('/'))) + "\"";
}

}  // namespace

std::string Appliance::diskReadFile(const std::string &name, const std::string &relPath) const
{
    const Disk &d = findDisk(name);
    HostCommand r = debugfs(d.fd, d.image, "cat " + quoted(relPath));
    if (r.out.empty() && r.err.find("not found") != std::string::npos) {
        return "";
    }
    return r.out;
}

namespace {

// The entries of a dumped disk below dirFd that are not directories (their
// relative paths in `names`) and the content of the regular ones; the
// top-level "lost+found" is left out.  Nothing is followed: a link on the
// disk stays a link in the dump.
void walkDump(int dirFd, const std::string &prefix, std::vector<std::string> &names,
              std::map<std::string, std::string> *contents)
{
    DIR *dir = fdopendir(dirFd);
    if (dir == nullptr) {
        int e = errno;
        close(dirFd);
        errno = e;
        fail("open the dump of " + prefix);
    }
    std::vector<std::pair<std::string, bool>> entries;   // name, is a directory
    while (struct dirent *e = readdir(dir)) {
        std::string leaf = e->d_name;
        if (leaf == "." || leaf == ".." || (prefix.empty() && leaf == "lost+found")) {
            continue;
        }
        struct stat st;
        if (fstatat(dirfd(dir), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            closedir(dir);
            fail("stat the dumped " + prefix + leaf);
        }
        entries.emplace_back(leaf, S_ISDIR(st.st_mode));
        if (contents != nullptr && S_ISREG(st.st_mode)) {
            int fd = openat(dirfd(dir), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                closedir(dir);
                fail("open the dumped " + prefix + leaf);
            }
            (*contents)[prefix + leaf] = readFd(fd);
            close(fd);
        }
    }
    for (const auto &[leaf, isDir] : entries) {
        if (!isDir) {
            names.push_back(prefix + leaf);
            continue;
        }
        int sub = openat(dirfd(dir), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            closedir(dir);
            fail("open the dumped " + prefix + leaf);
        }
        try {
            walkDump(sub, prefix + leaf + "/", names, contents);
        } catch (...) {
            closedir(dir);
            throw;
        }
    }
    closedir(dir);
}

}  // namespace

// One debugfs run dumps the whole disk into the test's folder, instead of
// one run per directory and per file.
std::vector<std::string> Appliance::dumpDisk(const std::string &name,
                                             std::map<std::string, std::string> *contents) const
{
    const Disk &d = findDisk(name);
    std::string dump = base_ + "/dump.XXXXXX";
    if (mkdtemp(dump.data()) == nullptr) {
        fail("mkdtemp " + dump);
    }
    auto removeDump = [&] {
        int base = open(base_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (base >= 0) {
            removeAt(base, dump.substr(base_.size() + 1));
            close(base);
        }
    };
    std::vector<std::string> names;
    try {
        debugfs(d.fd, d.image, "rdump \"/\" " + quoted(dump));
        int fd = open(dump.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            fail("open " + dump);
        }
        walkDump(fd, "", names, contents);
    } catch (...) {
        removeDump();
        throw;
    }
    removeDump();
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> Appliance::diskListFiles(const std::string &name) const
{
    return dumpDisk(name, nullptr);
}

std::map<std::string, std::string> Appliance::diskFiles(const std::string &name) const
{
    std::map<std::string, std::string> files;
    for (const std::string &path : dumpDisk(name, &files)) {
        if (files.find(path) == files.end()) {
            files[path] = diskReadFile(name, path);   // a link or a node: as debugfs shows it
        }
    }
    return files;
}

}  // namespace sandbox
