// The removal of whole trees: any depth removed with a few descriptors,
// walking without recursion and never following a link, and what it does
// when the tree changes under it.  The changes happen at a known moment:
// the walk is held at its open of one entry by a fanotify permission event
// while the test changes the tree, and then let go on.  They run as root in
// temporary folders of their own.
#include "qarnc.h"
#include "child_process.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <poll.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/fanotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testutil::slurp;
using testutil::spit;

// A fresh folder under /tmp, removed by rm, which takes a tree of any
// depth (a failing test may leave one of 10,000 levels).
class TreeDir {
public:
    TreeDir()
    {
        char tmpl[] = "/tmp/qarnctreeXXXXXX";
        path_ = mkdtemp(tmpl) != nullptr ? tmpl : "";
        fd_ = path_.empty() ? -1 : open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~TreeDir()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
        if (!path_.empty()) {
            std::string cmd = "rm -rf '" + path_ + "'";
            (void)!system(cmd.c_str());
        }
    }
    TreeDir(const TreeDir &) = delete;
    TreeDir &operator=(const TreeDir &) = delete;
    int fd() const { return fd_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
    int fd_ = -1;
};

// The names in a directory, "." and ".." left out; {"?"} when it cannot be
// read.
std::set<std::string> namesIn(const std::string &dir)
{
    std::set<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        return {"?"};
    }
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            out.insert(e->d_name);
        }
    }
    closedir(d);
    return out;
}

// Makes name in dir and `depth` directories "d" below it, each inside the
// one before; the descriptor of the deepest, or -1.
int makeChain(int dir, const char *name, int depth)
{
    if (mkdirat(dir, name, 0755) != 0) {
        return -1;
    }
    int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; fd >= 0 && i < depth; ++i) {
        int next = mkdirat(fd, "d", 0755) == 0 ? openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        close(fd);
        fd = next;
    }
    return fd;
}

// Makes the file name in dir with the content and exactly the mode.
bool putAt(int dir, const char *name, const std::string &content, mode_t mode = 0644)
{
    int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return close(fd) == 0 && ok && fchmodat(dir, name, mode, 0) == 0;
}

// A directory with some two thousand entries, half in itself, the rest in
// two hundred folders, some closed to everybody.
bool makeWideTree(int dir, const char *name)
{
    if (mkdirat(dir, name, 0755) != 0) {
        return false;
    }
    int top = openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = top >= 0;
    for (int i = 0; ok && i < 1000; ++i) {
        ok = putAt(top, ("f" + std::to_string(i)).c_str(), "x");
    }
    for (int i = 0; ok && i < 200; ++i) {
        std::string sub = "s" + std::to_string(i);
        ok = mkdirat(top, sub.c_str(), 0755) == 0;
        int fd = ok ? openat(top, sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ok = fd >= 0;
        for (int j = 0; ok && j < 5; ++j) {
            ok = putAt(fd, ("g" + std::to_string(j)).c_str(), "y", 0);
        }
        ok = ok && symlinkat("..", fd, "up") == 0 && fchmod(fd, i % 3 == 0 ? 0 : 0755) == 0;
        if (fd >= 0) {
            close(fd);
        }
    }
    if (top >= 0) {
        close(top);
    }
    return ok;
}

// The descriptor limit under which exactly `free` more descriptors can be
// opened by this process.
rlim_t limitLeavingFree(int free)
{
    std::set<int> open;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
        if (e->d_name[0] != '.' && atoi(e->d_name) != dirfd(d)) {
            open.insert(atoi(e->d_name));
        }
    }
    if (d != nullptr) {
        closedir(d);
    }
    int limit = 0;
    for (int left = free; left > 0; ++limit) {
        left -= open.count(limit) == 0 ? 1 : 0;
    }
    return static_cast<rlim_t>(limit);
}

// Runs fn in a child process that is held at its first event of `mask` on
// the object at path (fanotify's FAN_OPEN_PERM or FAN_ACCESS_PERM, with
// FAN_ONDIR for a directory) while `meanwhile` runs here, then let go on;
// every later event is let through at once.  fn's text from the child;
// *held tells whether the child was held at all.  The test process itself
// must not open or read the watched object while the child runs.
std::string holdAt(const std::string &path, uint64_t mask, const std::function<std::string()> &fn,
                   const std::function<void()> &meanwhile, bool *held)
{
    *held = false;
    int fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (fan < 0 || fanotify_mark(fan, FAN_MARK_ADD, mask, AT_FDCWD, path.c_str()) != 0) {
        std::string why = std::string("fanotify: ") + strerror(errno);
        if (fan >= 0) {
            close(fan);
        }
        return why;
    }
    int out = -1;
    pid_t pid = testutil::startReportingChild(fn, &out);
    std::string text;
    struct pollfd fds[2] = {{fan, POLLIN, 0}, {out, POLLIN, 0}};
    for (bool open = pid > 0; open;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents & POLLIN) {
            alignas(struct fanotify_event_metadata) char buf[4096];
            ssize_t len = read(fan, buf, sizeof(buf));
            auto *m = reinterpret_cast<struct fanotify_event_metadata *>(buf);
            for (; len > 0 && FAN_EVENT_OK(m, len); m = FAN_EVENT_NEXT(m, len)) {
                if (!*held) {
                    *held = true;
                    meanwhile();
                }
                struct fanotify_response r = {m->fd, FAN_ALLOW};
                (void)!write(fan, &r, sizeof(r));
                close(m->fd);
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buf[4096];
            ssize_t n = read(out, buf, sizeof(buf));
            if (n > 0) {
                text.append(buf, static_cast<size_t>(n));
            } else if (n == 0) {
                open = false;
            }
        }
    }
    if (out >= 0) {
        close(out);
    }
    close(fan);
    int status = 0;
    if (pid > 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return text;
}

// What a call did, as the tests compare it: its result, errno and the code
// and source file of the error record.
std::string treeOutcome(int rc)
{
    int e = errno;
    std::string text = std::to_string(rc);
    if (rc != 0) {
        char code[16];
        snprintf(code, sizeof(code), "0x%04X", QARNCErrGet());
        text += std::string(" ") + strerrorname_np(e) + " " + code + " " +
                (QARNCErrGetFile() != nullptr ? QARNCErrGetFile() : "-");
    }
    return text;
}

class TreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root: other users' files, fanotify, immutable folders";
        }
        ASSERT_GE(t.fd(), 0);
        QARNCErrSet(0, nullptr, 0);
    }
    TreeDir t;
};

using FileRemoveTree = TreeTest;

// The removal holds three descriptors at the most, whatever the depth: run
// with only three free, it removes a chain of 10,000 levels (the earlier
// removal stopped at 64) and a wide tree with closed folders, and leaves an
// emptied directory's descriptor open.
TEST_F(FileRemoveTree, AnyDepthAndWidthWithThreeFreeDescriptors)
{
    const struct {
        const char *tree;
        std::function<bool(int, const char *)> make;
    } trees[] = {
        {"chain of 10,000", [](int dir, const char *name) {
             int fd = makeChain(dir, name, 10000);
             bool ok = fd >= 0 && putAt(fd, "leaf", "x") && symlinkat("/", fd, "root") == 0;
             if (fd >= 0) {
                 close(fd);
             }
             return ok;
         }},
        {"wide tree", makeWideTree},
    };
    for (const auto &tree : trees) {
        for (bool whole : {true, false}) {
            const std::string what = std::string(tree.tree) + (whole ? ", removed" : ", emptied");
            ASSERT_TRUE(tree.make(t.fd(), "tree")) << what;
            int held = openat(t.fd(), "tree", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(held, 0) << what;
            const std::string got = testutil::reportFromChild([&] {
                const rlim_t limit = limitLeavingFree(3);
                struct rlimit few = {limit, limit};
                if (setrlimit(RLIMIT_NOFILE, &few) != 0) {
                    return std::string("setrlimit");
                }
                QARNCErrSet(0, nullptr, 0);
                int rc = whole ? QARNCFileRemoveTreeAt(t.fd(), "tree") : QARNCFileEmptyDir(held);
                std::string text = treeOutcome(rc);
                if (!whole && fcntl(held, F_GETFD) < 0) {
                    text += ", the descriptor closed";
                }
                return text;
            });
            EXPECT_EQ(got, "0") << what;
            struct stat st;
            if (whole) {
                EXPECT_NE(fstatat(t.fd(), "tree", &st, AT_SYMLINK_NOFOLLOW), 0) << what;
            } else {
                EXPECT_EQ(namesIn(t / "tree"), std::set<std::string>{}) << what;
                EXPECT_EQ(unlinkat(t.fd(), "tree", AT_REMOVEDIR), 0) << what;
            }
            close(held);
        }
    }
}

// Links in the tree, and a link as the entry itself, go as links: what they
// point to stays whole.
TEST_F(FileRemoveTree, LinksGoTheirTargetsStay)
{
    ASSERT_EQ(mkdirat(t.fd(), "outside", 0755), 0);
    spit(t / "outside/precious", "keep");
    ASSERT_EQ(mkdir((t / "tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((t / "tree/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink((t / "outside").c_str(), (t / "tree/sub/to-folder").c_str()), 0);
    ASSERT_EQ(symlink("../../outside/precious", (t / "tree/sub/to-file").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (t / "tree/dangling").c_str()), 0);
    ASSERT_EQ(symlink("outside", (t / "link").c_str()), 0);

    EXPECT_EQ(treeOutcome(QARNCFileRemoveTreeAt(t.fd(), "link")), "0");
    EXPECT_EQ(treeOutcome(QARNCFileRemoveTreeAt(t.fd(), "tree")), "0");
    EXPECT_EQ(namesIn(t / ""), std::set<std::string>{"outside"});
    EXPECT_EQ(namesIn(t / "outside"), std::set<std::string>{"precious"});
    EXPECT_EQ(slurp(t / "outside/precious"), "keep");
}

// A folder of the tree moved out of it while the removal is inside is
// emptied where it now is, but the walk does not go up from it into its
// new surroundings: what lies beside it there stays.
TEST_F(FileRemoveTree, AFolderMovedOutOfTheTreeStopsItBeforeItsNewSurroundings)
{
    ASSERT_EQ(mkdirat(t.fd(), "outside", 0755), 0);
    spit(t / "outside/keep", "keep");
    ASSERT_EQ(mkdir((t / "outside/neighbour").c_str(), 0755), 0);
    spit(t / "outside/neighbour/file", "keep");
    ASSERT_EQ(mkdir((t / "tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((t / "tree/a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((t / "tree/a/sub").c_str(), 0755), 0);
    spit(t / "tree/a/sub/file", "x");
    spit(t / "tree/a/file", "x");

    bool held = false;
    const std::string got = holdAt(
        t / "tree/a", FAN_OPEN_PERM | FAN_ONDIR,
        [&] { return treeOutcome(QARNCFileRemoveTreeAt(t.fd(), "tree")); },
        [&] { ASSERT_EQ(rename((t / "tree/a").c_str(), (t / "outside/a").c_str()), 0); }, &held);
    ASSERT_TRUE(held) << got;
    EXPECT_EQ(got, "-1 EBUSY 0x0B00 file_remove_tree_at.cpp");
    EXPECT_EQ(namesIn(t / "outside"), (std::set<std::string>{"a", "keep", "neighbour"}));
    EXPECT_EQ(namesIn(t / "outside/a"), std::set<std::string>{}) << "emptied where it now is";
    EXPECT_EQ(slurp(t / "outside/keep"), "keep");
    EXPECT_EQ(slurp(t / "outside/neighbour/file"), "keep");
}

// A name added beside a folder while the removal is inside it goes too:
// the pass after the folder sees it.  The folder is the last name of its
// directory's listing, so that the walk comes back to where the listing
// ended (on ext4 a listing first read at its end reads nothing after a
// rewind: the next pass must list the directory afresh).
TEST_F(FileRemoveTree, ANameAddedWhileItIsInsideAFolderGoesToo)
{
    ASSERT_EQ(mkdir((t / "tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((t / "tree/p").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((t / "tree/p/only").c_str(), 0755), 0);
    spit(t / "tree/p/only/file", "x");

    bool held = false;
    const std::string got = holdAt(
        t / "tree/p/only", FAN_OPEN_PERM | FAN_ONDIR,
        [&] { return treeOutcome(QARNCFileRemoveTreeAt(t.fd(), "tree")); },
        [&] { spit(t / "tree/p/late", "late"); }, &held);
    ASSERT_TRUE(held) << got;
    EXPECT_EQ(got, "0");
    EXPECT_EQ(namesIn(t / ""), std::set<std::string>{});
}

}  // namespace
