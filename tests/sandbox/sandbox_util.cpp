/*
 * Test helpers that build files inside an appliance root directory, run host programs and shape
 * their output for assertions. Paths inside the root are resolved with openat2 and RESOLVE_IN_ROOT
 * against a root descriptor, so absolute paths and links are resolved within that root.
 * openParentIn walks a path one directory at a time, creating parents on request, and the create,
 * write and copy helpers build on it. removeAt deletes a tree without descending into another
 * filesystem. runHost spawns a program with a fixed environment and collects its output and exit
 * status, and the remaining functions filter, split and describe log lines and files.
 */
#include "sandbox.h"
#include "sandbox_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <random>
#include <regex>
#include <spawn.h>
#include <stdexcept>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sandbox::detail {

// Appends strerror(errno), so errno must still hold the failing call's code; error paths below
// save errno across close() and restore it for this reason.
void fail(const std::string &what)
{
    throw std::runtime_error("sandbox: " + what + ": " + strerror(errno));
}

// For errors where errno means nothing.
void failPlain(const std::string &what)
{
    throw std::runtime_error("sandbox: " + what);
}

int openIn(int rootFd, const std::string &path, int flags, mode_t mode)
{
    // Leading slashes are stripped because openat2 resolves a relative path against rootFd:
    // "///etc/x" becomes "etc/x", while "/" or "" (npos) becomes ".", the root itself.
    size_t start = path.find_first_not_of('/');
    std::string rel = start == std::string::npos ? "." : path.substr(start);
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    // openat2 rejects a nonzero mode unless O_CREAT or O_TMPFILE is given, so the mode is passed
    // only with O_CREAT.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT;
    // A ".." in the walk (such as the link /var/run -> ../run) fails with
    // EAGAIN when any rename on the machine races with it; the kernel asks
    // for a retry.
    int fd = -1;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        fd = static_cast<int>(syscall(SYS_openat2, rootFd, rel.c_str(), &how, sizeof(how)));
        if (fd >= 0 || errno != EAGAIN) {
            break;
        }
    }
    // On failure this is -1 with errno from the last attempt, which callers inspect (ENOENT, for
    // example).
    return fd;
}

// Returns an O_PATH descriptor of the parent directory, which the caller closes, and stores the
// last component in leaf. Empty components are dropped, so "//a//b/" gives parent "/a" and leaf
// "b". Without makeParents, a missing or non-directory component returns -1 with errno ENOENT or
// ENOTDIR; other errors throw.
int openParentIn(int rootFd, const std::string &path, std::string &leaf, bool makeParents)
{
    std::vector<std::string> parts;
    for (size_t i = 0; i < path.size();) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) {
            j = path.size();
        }
        if (j > i) {
            parts.push_back(path.substr(i, j - i));
        }
        i = j + 1;
    }
    // "", "/" and "a/.." have no file name to create, so they are refused.
    if (parts.empty() || parts.back() == "." || parts.back() == "..") {
        failPlain("not a file path: \"" + path + "\"");
    }
    leaf = parts.back();
    parts.pop_back();
    int dir = openIn(rootFd, "/", O_PATH | O_DIRECTORY);
    std::string prefix;
    for (const std::string &part : parts) {
        prefix += "/" + part;
        // Each prefix is reopened from the root rather than from dir, so a link in the prefix
        // resolves inside the root as well.
        int next = openIn(rootFd, prefix, O_PATH | O_DIRECTORY);
        if (next < 0 && errno == ENOENT && makeParents) {
            // EEXIST is accepted because the directory may have appeared since the open failed;
            // the reopen below then finds it.
            if (mkdirat(dir, part.c_str(), 0755) != 0 && errno != EEXIST) {
                int e = errno;
                close(dir);
                errno = e;
                fail("mkdir " + prefix);
            }
            next = openIn(rootFd, prefix, O_PATH | O_DIRECTORY);
        }
        // Saved before close(dir), which may overwrite errno.
        int e = errno;
        close(dir);
        if (next < 0) {
            if (!makeParents && (e == ENOENT || e == ENOTDIR)) {
                errno = e;
                return -1;
            }
            errno = e;
            fail("open directory " + prefix);
        }
        dir = next;
    }
    return dir;
}

namespace {

// Creates (or empties) path inside the root with exactly mode, making its
// missing parents; the descriptor is open for writing.
int createFileIn(int rootFd, const std::string &path, mode_t mode)
{
    std::string leaf;
    // The parent descriptor is needed only for its side effect of creating missing directories.
    close(openParentIn(rootFd, path, leaf, true));
    int fd = openIn(rootFd, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) {
        fail("create " + path);
    }
    // Needed because the creation mode is reduced by the umask and O_CREAT leaves the mode of an
    // existing file unchanged.
    if (fchmod(fd, mode) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        fail("chmod " + path);
    }
    return fd;
}

}  // namespace

// The descriptor is closed on every path; the result of close is checked because it can report a
// failed write.
void writeFileIn(int rootFd, const std::string &path, const std::string &content, mode_t mode)
{
    int fd = createFileIn(rootFd, path, mode);
    try {
        writeFd(fd, content, path);
    } catch (...) {
        close(fd);
        throw;
    }
    if (close(fd) != 0) {
        fail("close " + path);
    }
}

void copyHostFileIn(int rootFd, const std::string &hostFile, const std::string &path, mode_t mode)
{
    int in = open(hostFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        fail("open " + hostFile);
    }
    int out = -1;
    try {
        out = createFileIn(rootFd, path, mode);
        // Copied by the kernel: programs of several megabytes are installed
        // into every appliance.  Across filesystems (the overlay of /usr)
        // copy_file_range may refuse, sendfile does not.
        bool range = true;
        for (;;) {
            // Each call moves at most 1 GiB, and the loop ends when a call returns 0 at the end of
            // the input.
            ssize_t n = range ? copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0)
                              : sendfile(out, in, nullptr, 1 << 30);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Once the fallback is chosen, every later call uses sendfile.
            if (n < 0 && range && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
                range = false;
                continue;
            }
            if (n < 0) {
                fail("copy " + hostFile + " to " + path);
            }
            if (n == 0) {
                break;
            }
        }
    } catch (...) {
        close(in);
        if (out >= 0) {
            close(out);
        }
        throw;
    }
    close(in);
    if (close(out) != 0) {
        fail("close " + path);
    }
}

// A missing file reads as "", the same as an empty one.
std::string readFileIn(int rootFd, const std::string &path)
{
    int fd = openIn(rootFd, path, O_RDONLY);
    if (fd < 0) {
        if (errno == ENOENT) {
            return "";
        }
        fail("open " + path);
    }
    std::string data = readFd(fd);
    close(fd);
    return data;
}

namespace {

// Depth-first: children are removed before their directory is unlinked. Only directories are
// compared with device, and links are removed as links, never followed.
void removeTree(int dirFd, const std::string &name, dev_t device)
{
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return;
        }
        fail("stat " + name);
    }
    if (S_ISDIR(st.st_mode)) {
        if (st.st_dev != device) {
            failPlain("will not remove across a mounted filesystem: " + name);
        }
        int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            fail("open " + name);
        }
        DIR *dir = fdopendir(fd);
        if (dir == nullptr) {
            close(fd);
            fail("read directory " + name);
        }
        // Names are collected before any removal so that unlinking does not disturb the readdir
        // walk.
        std::vector<std::string> entries;
        while (dirent *e = readdir(dir)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
                entries.push_back(e->d_name);
            }
        }
        try {
            for (const std::string &entry : entries) {
                removeTree(dirfd(dir), entry, device);
            }
        } catch (...) {
            closedir(dir);
            throw;
        }
        closedir(dir);
    }
    // ENOENT is accepted for an entry that disappeared after the stat.
    if (unlinkat(dirFd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
        fail("remove " + name);
    }
}

}  // namespace

// The filesystem of the folder that holds name is the limit the whole removal stays within.
void removeAt(int dirFd, const std::string &name)
{
    struct stat top;
    if (fstat(dirFd, &top) != 0) {
        fail("stat the folder of " + name);
    }
    removeTree(dirFd, name, top.st_dev);
}

std::string readFd(int fd)
{
    std::string data;
    struct stat st;
    // The file size is used only as a reservation hint, and only for regular files.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        data.reserve(static_cast<size_t>(st.st_size));
    }
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail("read");
        }
        if (n == 0) {
            return data;
        }
        data.append(buf, static_cast<size_t>(n));
    }
}

// Loops over short writes, resuming at done until all of data is written.
void writeFd(int fd, const std::string &data, const std::string &what)
{
    for (size_t done = 0; done < data.size();) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail("write " + what);
        }
        done += static_cast<size_t>(n);
    }
}

// posix_spawn without path search, so argv[0] must be a path to the program; the PATH given here
// is for the child's own lookups. Stdin is /dev/null.
HostCommand runHost(const std::vector<std::string> &argv)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        fail("pipe");
    }
    std::vector<char *> args;
    for (const std::string &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char lang[] = "LC_ALL=C";
    char *env[] = {path, lang, nullptr};
    // Started, not forked: the test process is large, and a copy of it
    // costs more than the program it would run.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid;
    int e = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) {
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        errno = e;
        fail("start " + argv[0]);
    }
    // The parent's copies of the write ends must close, or the reads below would never see end of
    // file.
    close(out[1]);
    close(err[1]);
    HostCommand result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    // Both pipes are drained together, so a child blocked on a full stderr pipe cannot stall while
    // stdout is being read.
    for (int open = 2; open > 0;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("poll the output of " + argv[0]);
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fail("wait for " + argv[0]);
        }
    }
    // A child ended by a signal reports -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Strips an optional priority, timestamp and "tag[pid]: " prefix: "<13>Jan  5 12:34:56 app[42]:
// hi" gives "hi". Every part is optional, so a datagram without them comes back whole.
std::string syslogText(const std::string &datagram)
{
    static const std::regex prefix(R"(^(<[0-9]{1,3}>)?([A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} )?)"
                                   R"(([^ :\[]+(\[[0-9]+\])?: )?)");
    std::smatch m;
    if (std::regex_search(datagram, m, prefix)) {
        return datagram.substr(static_cast<size_t>(m.length(0)));
    }
    return datagram;
}

}  // namespace sandbox::detail

namespace sandbox {

bool hasLine(const std::vector<std::string> &lines, const std::string &pattern)
{
    // The pattern is compiled on every call and matched anywhere within each line.
    std::regex re(pattern);
    for (const std::string &line : lines) {
        if (std::regex_search(line, re)) {
            return true;
        }
    }
    return false;
}

// Keeps the text of lines shaped "<source>:<digits> <text>": with source "kern", "kern:3 boot"
// gives "boot", while "kern: boot" and "kern:3" are skipped.
std::vector<std::string> sourceLines(const std::vector<std::string> &lines, const std::string &source)
{
    const std::string prefix = source + ":";
    std::vector<std::string> texts;
    for (const std::string &line : lines) {
        if (line.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        size_t digits = prefix.size();
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') {
            ++digits;
        }
        if (digits > prefix.size() && digits < line.size() && line[digits] == ' ') {
            texts.push_back(line.substr(digits + 1));
        }
    }
    return texts;
}

std::string randomBytes(size_t n, unsigned seed)
{
    // The same seed always yields the same bytes; each byte is the low 8 bits of one generator
    // output.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s) {
        c = static_cast<char>(gen());
    }
    return s;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string allLines(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines) {
        // Each line is bracketed on an indented line, so leading and trailing blanks show.
        text += "  [" + line + "]\n";
    }
    return text;
}

// A trailing newline adds no empty last line: "a\n\nb\n" gives "a", "" and "b"; empty text gives
// no lines.
std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < text.size();) {
        size_t j = text.find('\n', i);
        if (j == std::string::npos) {
            j = text.size();
        }
        lines.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return lines;
}

std::string fileForm(const Appliance &a, const std::string &path)
{
    struct stat st;
    // lstat describes a link itself rather than its target.
    if (lstat(a.host(path).c_str(), &st) != 0) {
        return "absent";
    }
    const std::string uid = " uid " + std::to_string(st.st_uid);
    char mode[8];
    // Octal with the setuid, setgid and sticky bits, so a 0755 directory owned by root reads
    // "directory uid 0 mode 755".
    snprintf(mode, sizeof(mode), "%o", static_cast<unsigned>(st.st_mode & 07777));
    switch (st.st_mode & S_IFMT) {
    case S_IFREG:
        return "file" + uid + " mode " + mode + " links " + std::to_string(st.st_nlink);
    case S_IFDIR:
        return "directory" + uid + " mode " + mode;
    case S_IFLNK:
        return "link" + uid;
    case S_IFIFO:
        return "fifo" + uid;
    default:
        return "other";
    }
}

// Lists sorted entries beside path named ".foreign-<leaf>.<16 hex digits>", so "/etc/a.conf" finds
// "/etc/.foreign-a.conf.0123456789abcdef"; a missing directory gives none.
std::vector<std::string> movedAside(const Appliance &a, const std::string &path)
{
    const size_t slash = path.rfind('/');
    const std::string dir = path.substr(0, slash);
    // Regex metacharacters in the leaf are escaped so a name such as "a.conf" matches only
    // literally.
    const std::regex aside("^\\.foreign-" + std::regex_replace(path.substr(slash + 1), std::regex(R"([.^$|()\[\]{}*+?\\])"), "\\$&") +
                           "\\.[0-9a-f]{16}$");
    std::vector<std::string> found;
    if (DIR *d = opendir(a.host(dir.empty() ? "/" : dir).c_str())) {
        while (dirent *e = readdir(d)) {
            if (std::regex_match(e->d_name, aside)) {
                found.push_back(dir + "/" + e->d_name);
            }
        }
        closedir(d);
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace sandbox
