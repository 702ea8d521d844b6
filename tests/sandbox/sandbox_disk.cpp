// Disks of the appliance: ext2 images on loop devices, present as block nodes
// in the appliance's /dev.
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

constexpr char kMkfs[] = "/sbin/mkfs.ext2";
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

void Appliance::disk(const std::string &name, long long sizeKB, const std::map<std::string, std::string> &files)
{
    checkName(name);
    for (const Disk &d : disks_) {
        if (d.name == name) {
            failPlain("disk " + name + " exists already");
        }
    }
    std::string content = base_ + "/disks/" + name + ".d";
    std::string image = base_ + "/disks/" + name + ".img";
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
    HostCommand mkfs = runHost({kMkfs, "-q", "-F", "-d", content, image, std::to_string(sizeKB) + "k"});
    if (mkfs.status != 0) {
        failPlain("mkfs.ext2 of disk " + name + " failed (" + std::to_string(mkfs.status) + "): " + mkfs.err);
    }

    Disk d;
    d.name = name;
    d.image = image;
    d.fd = attachLoop(image, d.loop);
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
