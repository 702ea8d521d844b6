// The appliance's lifetime, its layout and its files.
#include "sandbox.h"
#include "sandbox_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace sandbox {

using namespace detail;

namespace {

constexpr char kCallDir[] = "/.sandbox/calls/";
constexpr char kOutDir[] = "/.sandbox/out/";
constexpr char kFakeProgram[] = "/.sandbox/fake";   // the interpreter of the plain fakes

// Moves this process into a mount namespace of its own in which every mount
// is private, before the first mount of the fixture: nothing mounted later
// can propagate to this machine's namespace, and all of it goes with the
// process.
void enterPrivateMountNamespace()
{
    // The flag makes later Appliances of the same process skip the unshare, since the whole
    // process already sits in the private namespace; it is set only after both steps succeed, so a
    // failure leaves it false and the next constructor tries again.
    static bool done = false;
    if (done) {
        return;
    }
    // A run without root stops here with its own message, before any namespace or mount call is
    // made.
    if (geteuid() != 0) {
        failPlain("the appliance needs root (namespaces, mounts, loop devices)");
    }
    if (unshare(CLONE_NEWNS) != 0) {
        fail("unshare(CLONE_NEWNS) (a process with threads cannot do this)");
    }
    // Unsharing alone keeps the propagation type of each copied mount; making every mount under
    // "/" private, recursively, stops later mounts from reaching mounts shared with this machine's
    // namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fail("make all mounts private");
    }
    done = true;
}

// The name of a fake's call log and output file: its path with '%' and '/'
// escaped, so that different paths never share a log.
std::string toolId(const std::string &path)
{
    // '%' is escaped too, so the mapping stays one to one: "/a/b" gives "%2Fa%2Fb", while a
    // literal "%2F" in a name becomes "%252F". The result holds no '/', so it is one entry name
    // under kCallDir and kOutDir.
    std::string id;
    for (char c : path) {
        if (c == '%') {
            id += "%25";
        } else if (c == '/') {
            id += "%2F";
        } else {
            id += c;
        }
    }
    return id;
}

}  // namespace

Appliance::Appliance()
{
    enterPrivateMountNamespace();
    const char *tmp = getenv("TMPDIR");
    // TMPDIR counts only when it is absolute; an unset or relative value falls back to /tmp, e.g.
    // TMPDIR=/var/tmp gives "/var/tmp/appliance.XXXXXX".
    std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/appliance.XXXXXX";
    // base_ becomes part of the overlay options (upperdir=..., workdir=...), where ',' separates
    // options and ':' separates lower layers.
    if (pattern.find_first_of(",:") != std::string::npos) {
        failPlain("the temporary folder may not contain ',' or ':' (overlay options): " + pattern);
    }
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        fail("mkdtemp " + pattern);
    }
    // Canonical, so that paths the kernel resolves inside it begin with it.
    char *real = realpath(name.data(), nullptr);
    if (real == nullptr) {
        // errno is saved around rmdir so that fail sees the error of realpath, not that of the
        // cleanup.
        int e = errno;
        rmdir(name.data());
        errno = e;
        fail("realpath " + std::string(name.data()));
    }
    base_ = real;
    free(real);
    root_ = base_ + "/root";
    // A constructor that throws gets no destructor call, so mounts and folders made part-way
    // through layOut are undone here before the exception goes on.
    try {
        layOut();
    } catch (...) {
        teardown();
        throw;
    }
}

Appliance::~Appliance()
{
    teardown();
}

void Appliance::layOut()
{
    // The host-side folders next to the root. mkdir fails on an existing name, which the fresh
    // folder from mkdtemp rules out.
    for (const char *dir : {"/root", "/kernel", "/procfiles", "/usr.upper", "/usr.work", "/disks", "/runs"}) {
        if (mkdir((base_ + dir).c_str(), 0755) != 0) {
            fail("mkdir " + base_ + dir);
        }
    }
    // Every later appliance-path operation goes through this descriptor, so it is opened before
    // the first makeDir.
    rootFd_ = open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd_ < 0) {
        fail("open " + root_);
    }
    for (const char *dir : {"/usr", "/dev", "/proc", "/etc", "/etc.defaults", "/var/log", "/run", "/root",
                            "/initrd", "/.sandbox/calls", "/.sandbox/out"}) {
        makeDir(dir);
    }
    makeDir("/tmp", 01777);
    // The target is relative, so it means /run inside the chroot and root_/run from the host
    // alike; /var already exists because /var/log was made above.
    symlink("../run", "/var/run");
    // bin -> usr/bin and the like: relative targets that lead into the /usr overlay from inside
    // the root and from the host.
    for (const char *dir : {"bin", "sbin", "lib", "lib64"}) {
        symlink(std::string("usr/") + dir, std::string("/") + dir);
    }

    mountOn(base_ + "/kernel", "tmpfs", "sandbox-kernel", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=1m,mode=755");
    // Opened after the mount, so the descriptor refers to the tmpfs and not to the folder beneath
    // it.
    kernelFd_ = open((base_ + "/kernel").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (kernelFd_ < 0) {
        fail("open " + base_ + "/kernel");
    }
    // Unlike the kernel tmpfs, this one lacks MS_NODEV, since the device nodes made below must be
    // usable.
    mountOn(root_ + "/dev", "tmpfs", "sandbox-dev", MS_NOSUID | MS_NOEXEC, "size=1m,mode=755");
    struct Node {
        const char *name;
        unsigned major, minor;
    };
    for (const Node &n : {Node{"null", 1, 3}, Node{"zero", 1, 5}, Node{"random", 1, 8}, Node{"urandom", 1, 9}}) {
        std::string path = root_ + "/dev/" + n.name;
        // chmod follows mknod because the process umask may clear bits of the mode that mknod is
        // given.
        if (mknod(path.c_str(), S_IFCHR | 0666, makedev(n.major, n.minor)) != 0 || chmod(path.c_str(), 0666) != 0) {
            fail("mknod " + path);
        }
    }
    // These targets are meant for the chroot; from the host they are only text.
    symlink("/proc/self/fd", "/dev/fd");
    symlink("/proc/self/fd/0", "/dev/stdin");
    symlink("/proc/self/fd/1", "/dev/stdout");
    symlink("/proc/self/fd/2", "/dev/stderr");
    // Files written under /usr land in usr.upper, and the host's /usr stays unchanged. overlayfs
    // needs upper and work directories on one filesystem, which both being in base_ provides.
    mountOn(root_ + "/usr", "overlay", "sandbox-usr", 0,
            "lowerdir=/usr,upperdir=" + base_ + "/usr.upper,workdir=" + base_ + "/usr.work");
}

void Appliance::mountOn(const std::string &hostDir, const char *type, const char *source, unsigned long flags,
                        const std::string &options)
{
    // The prefix includes the trailing '/', so base_ itself and a sibling such as base_ + "x" are
    // refused. The check is on text, so hostDir must already be resolved; resolvedDir gives that
    // for appliance paths.
    if (hostDir.compare(0, base_.size() + 1, base_ + "/") != 0) {
        failPlain("refusing to mount outside the appliance: " + hostDir);
    }
    if (mount(source, hostDir.c_str(), type, flags, options.c_str()) != 0) {
        fail(std::string("mount ") + type + " on " + hostDir + " (" + options + ")");
    }
    // Recorded only after the mount succeeded, so teardown unmounts only what the fixture mounted.
    mounts_.push_back(hostDir);
}

void Appliance::teardown() noexcept
{
    bool mountsLeft = false;
    // Reverse order takes nested mounts (a volume under the /usr overlay, say) down before their
    // parents. A busy mount gets a lazy detach; only when both attempts fail is the folder kept.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
        if (umount2(it->c_str(), UMOUNT_NOFOLLOW) != 0 && umount2(it->c_str(), UMOUNT_NOFOLLOW | MNT_DETACH) != 0) {
            fprintf(stderr, "sandbox: umount %s: %s\n", it->c_str(), strerror(errno));
            mountsLeft = true;
        }
    }
    mounts_.clear();
    // Mounts on the disks were undone above, so their loop devices can go now.
    for (Disk &d : disks_) {
        if (d.fd >= 0) {
            detachLoop(d.fd);
        }
    }
    disks_.clear();
    // Once no loop device uses its files.
    mountsLeft = !stopRecorder() || mountsLeft;
    for (int *fd : {&rootFd_, &kernelFd_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    if (base_.empty()) {
        return;
    }
    // A leftover mount keeps the whole folder, so that nothing is removed through a mount still in
    // place.
    if (getenv("SANDBOX_KEEP") != nullptr || mountsLeft) {
        fprintf(stderr, "sandbox: appliance kept in %s\n", base_.c_str());
        return;
    }
    // base_ is absolute (from realpath), so a slash is always found: "/tmp/appliance.ab12Cd" gives
    // parent "/tmp" and leaf "appliance.ab12Cd"; a base right under "/" has parent "/".
    size_t slash = base_.rfind('/');
    int parent = open(slash == 0 ? "/" : base_.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // teardown is noexcept, so errors of fail and removeAt are printed instead of thrown.
    try {
        if (parent < 0) {
            fail("open the folder of " + base_);
        }
        removeAt(parent, base_.substr(slash + 1));
    } catch (const std::exception &e) {
        fprintf(stderr, "%s\n", e.what());
    }
    if (parent >= 0) {
        close(parent);
    }
}

std::string Appliance::host(const std::string &path) const
{
    // Plain text joining with one '/': "etc/x" and "/etc/x" both give root_ + "/etc/x"; links are
    // not followed.
    return root_ + (path.empty() || path[0] != '/' ? "/" : "") + path;
}

void Appliance::writeFile(const std::string &path, const std::string &content, unsigned mode)
{
    writeFileIn(rootFd_, path, content, mode);
}

std::string Appliance::readFile(const std::string &path) const
{
    return readFileIn(rootFd_, path);
}

bool Appliance::exists(const std::string &path) const
{
    std::string leaf;
    // With false, a missing parent is not made and gives a negative descriptor, which counts as
    // absent.
    int dir = openParentIn(rootFd_, path, leaf, false);
    if (dir < 0) {
        return false;
    }
    struct stat st;
    // AT_SYMLINK_NOFOLLOW: a dangling link counts as present.
    bool found = fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    close(dir);
    return found;
}

void Appliance::makeDir(const std::string &path, unsigned mode)
{
    std::string leaf;
    int dir = openParentIn(rootFd_, path, leaf, true);
    // EEXIST is accepted so that makeDir works on an existing directory; errno is saved before
    // close can change it.
    int rc = mkdirat(dir, leaf.c_str(), mode);
    int e = errno;
    close(dir);
    if (rc != 0 && e != EEXIST) {
        errno = e;
        fail("mkdir " + path);
    }
    // Reopening with O_DIRECTORY rejects an existing non-directory of that name; fchmod then sets
    // the mode against the umask, e.g. 01777 for /tmp.
    int fd = openIn(rootFd_, path, O_RDONLY | O_DIRECTORY);
    if (fd < 0 || fchmod(fd, mode) != 0) {
        fail("mkdir " + path);
    }
    close(fd);
}

void Appliance::symlink(const std::string &target, const std::string &path)
{
    std::string leaf;
    int dir = openParentIn(rootFd_, path, leaf, true);
    // Unlike makeDir, an existing entry at path is an error.
    int rc = symlinkat(target.c_str(), dir, leaf.c_str());
    int e = errno;
    close(dir);
    if (rc != 0) {
        errno = e;
        fail("symlink " + path + " -> " + target);
    }
}

void Appliance::remove(const std::string &path)
{
    std::string leaf;
    // A missing parent means there is nothing to remove; the descriptor is closed whether removeAt
    // throws or not.
    int dir = openParentIn(rootFd_, path, leaf, false);
    if (dir < 0) {
        return;
    }
    try {
        removeAt(dir, leaf);
    } catch (...) {
        close(dir);
        throw;
    }
    close(dir);
}

void Appliance::keyValueFile(const std::string &path, const KeyValues &pairs)
{
    std::string text;
    for (const auto &[key, value] : pairs) {
        // E.g. {"model", "X1"} gives the line model="X1".
        text += key + "=\"" + value + "\"\n";
    }
    writeFile(path, text);
}

// Sets the given keys in a key/value file, keeping its other lines in place.
void Appliance::mergeKeyValues(const std::string &path, const KeyValues &pairs)
{
    // readFile gives "" for a missing file, so all pairs are appended to an empty file. Each line
    // whose text before its first '=' equals the key is replaced, duplicates included; lines
    // without '=' stay. E.g. a="1", b="2" merged with {b,3},{c,4} gives a="1", b="3", c="4".
    std::vector<std::string> lines = splitLines(readFile(path));
    for (const auto &[key, value] : pairs) {
        std::string line = key + "=\"" + value + "\"";
        bool replaced = false;
        for (std::string &old : lines) {
            size_t eq = old.find('=');
            if (eq != std::string::npos && old.substr(0, eq) == key) {
                old = line;
                replaced = true;
            }
        }
        if (!replaced) {
            lines.push_back(line);
        }
    }
    std::string text;
    for (const std::string &line : lines) {
        text += line + "\n";
    }
    writeFile(path, text);
}

void Appliance::install(const std::string &hostFile, const std::string &path, unsigned mode)
{
    copyHostFileIn(rootFd_, hostFile, path, mode);
}

void Appliance::systemInfo(const KeyValues &pairs)
{
    // Each file is merged on its own, so their other lines may differ.
    mergeKeyValues("/etc/velminfo.conf", pairs);
    mergeKeyValues("/etc.defaults/velminfo.conf", pairs);
}

void Appliance::systemVersion(const KeyValues &pairs)
{
    mergeKeyValues("/etc.defaults/VERSION", pairs);
}

void Appliance::kernelEntry(const std::string &name, const std::string &value)
{
    // The entry is a file on the kernel tmpfs, outside root_.
    writeFileIn(kernelFd_, name, value, 0644);
}

std::string Appliance::readKernelEntry(const std::string &name) const
{
    return readFileIn(kernelFd_, name);
}

void Appliance::procFile(const std::string &name, const std::string &content)
{
    // Exactly one entry name, so the write stays inside procfiles.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        failPlain("procFile: a plain entry name is needed: " + name);
    }
    int dir = open((base_ + "/procfiles").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        fail("open " + base_ + "/procfiles");
    }
    try {
        writeFileIn(dir, name, content, 0644);
    } catch (...) {
        close(dir);
        throw;
    }
    close(dir);
}

void Appliance::networkInstall(bool yes)
{
    if (yes) {
        remove("/initrd");
    } else {
        makeDir("/initrd");
    }
}

void Appliance::volume(const std::string &path, long long sizeKB)
{
    long pageKB = sysconf(_SC_PAGESIZE) / 1024;
    // With 4 KB pages, 100 is refused and 1024 accepted; the page size is that of the running
    // system.
    if (sizeKB <= 0 || sizeKB % pageKB != 0) {
        failPlain("volume " + path + ": the size must be a positive multiple of " + std::to_string(pageKB) +
                  " KB (tmpfs counts whole pages)");
    }
    // resolvedDir gives the directory's real host path, which the prefix check of mountOn needs.
    mountOn(resolvedDir(path), "tmpfs", "sandbox-volume", MS_NOSUID | MS_NODEV,
            "size=" + std::to_string(sizeKB) + "k,mode=755");
}

std::string Appliance::resolvedDir(const std::string &path)
{
    // makeDir first, so the mount point exists.
    makeDir(path);
    int fd = openIn(rootFd_, path, O_PATH | O_DIRECTORY);
    if (fd < 0) {
        fail("open " + path);
    }
    // The directory as the kernel resolved it inside the root.
    char real[4096];
    // The /proc/self/fd link of the descriptor holds the absolute host path as the kernel resolved
    // it; one byte is kept free because readlink writes no terminator.
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), real, sizeof(real) - 1);
    int e = errno;
    close(fd);
    if (n < 0) {
        errno = e;
        fail("resolve " + path);
    }
    real[n] = '\0';
    return real;
}

void Appliance::volumeOnDisk(const std::string &path, const std::string &diskName)
{
    // findDisk fails on an unknown name; the mount is listed in mounts_, so it goes before the
    // loop device in teardown.
    mountOn(resolvedDir(path), "ext4", findDisk(diskName).loop.c_str(), MS_NOSUID | MS_NODEV, "");
}

void Appliance::rootFolderOnDisk(const std::string &path, const std::string &diskName)
{
    mountOn(resolvedDir(path), "ext2", findDisk(diskName).loop.c_str(), MS_NOSUID | MS_NODEV, "");
}

void Appliance::writeFake(const std::string &path, const std::string &body)
{
    std::string id = toolId(path);
    // The script appends "$*" (arguments joined by blanks) as one line to its log, then runs body;
    // "/usr/bin/tool" logs to /.sandbox/calls/%2Fusr%2Fbin%2Ftool.
    writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + std::string(kCallDir) + id + "'\n" + body, 0755);
}

void Appliance::fakeTool(const std::string &path, const std::string &out, int status)
{
    std::string id = toolId(path);
    // The output file, and the fake program once per appliance, are in place before the file that
    // names them is written.
    writeFile(kOutDir + id, out);
    // Not a shell script but a file for the fake program, which does the
    // same in a fraction of the time (tests run some fakes thousands of times).
    if (!exists(kFakeProgram)) {
        install(SANDBOX_FAKE_PROGRAM, kFakeProgram);
    }
    // Status 2 gives "#!/.sandbox/fake", the log path, the output path and "2", one per line.
    writeFile(path, std::string("#!") + kFakeProgram + "\n" + kCallDir + id + "\n" + kOutDir + id + "\n" +
                        std::to_string(status) + "\n",
              0755);
}

void Appliance::fakeToolScript(const std::string &path, const std::string &body)
{
    // A missing final newline is added so that the body's last line ends.
    writeFake(path, body + (body.empty() || body.back() != '\n' ? "\n" : ""));
}

std::vector<std::string> Appliance::toolCalls(const std::string &path) const
{
    // A fake never called has no log: readFile gives "" and splitLines no lines.
    return splitLines(readFile(kCallDir + toolId(path)));
}

void Appliance::cksumTool()
{
    // The host's cksum, seen through the overlay, is copied before the fake takes its place, so
    // the final exec reaches the real program.
    install("/usr/bin/cksum", "/usr/bin/cksum.posix");
    fakeToolScript("/usr/bin/cksum",
                   "[ \"$1\" = -o ] && [ \"$2\" = 3 ] || { echo 'usage: cksum -o 3 file' >&2; exit 1; }\n"
                   "case \"$3\" in *unreadable*) echo 'cksum: read error' >&2; exit 1;; esac\n"
                   "shift 2\n"
                   "exec /usr/bin/cksum.posix \"$@\"\n");
}

uint32_t posixCksum(const std::string &data)
{
    // CRC-32, polynomial 0x04C11DB7, most significant bit first, start 0: each byte goes into the
    // top 8 bits and is shifted out bit by bit.
    uint32_t crc = 0;
    auto feed = [&crc](uint8_t byte) {
        crc ^= static_cast<uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    };
    for (unsigned char c : data) {
        feed(c);
    }
    // Then the length, lowest byte first, only as many bytes as it needs (none for empty data);
    // the result is inverted, so empty data gives 4294967295.
    for (uint64_t len = data.size(); len != 0; len >>= 8) {
        feed(static_cast<uint8_t>(len & 0xFF));
    }
    return ~crc;
}

std::string checksumLine(const std::string &name, const std::string &content)
{
    unsigned sum = 0;
    // At most the first four bytes, as unsigned values: "abcd" gives 97+98+99+100 = 394.
    for (size_t i = 0; i < 4 && i < content.size(); ++i) {
        sum += static_cast<unsigned char>(content[i]);
    }
    const std::string size = std::to_string(content.size());
    // The size appears twice, as SIZE and as POSITION (offset 0 plus size): "abcd" named "f" gives
    // "<crc> 4 f 4 394".
    return std::to_string(posixCksum(content)) + " " + size + " " + name + " " + size + " " + std::to_string(sum) +
           "\n";
}

}  // namespace sandbox
