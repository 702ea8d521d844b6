// The removal and the copy of whole trees: any depth removed with a few
// descriptors, a copy bounded in depth, both walking without recursion and
// never following a link, and what each does when the tree changes under
// it.  The changes happen at a known moment: the walk is held at its open
// or read of one entry by a fanotify permission event while the test
// changes the tree, and then let go on.  They run as root in temporary
// folders of their own.
#include "qarnc.h"
#include "child_process.h"
#include "sandbox.h"
#include "immutable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/fanotify.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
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

// How many levels of directories "d" lie below dir/name (-1: not there).
int chainDepth(int dir, const char *name)
{
    int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int depth = 0;
    for (int next; fd >= 0 && (next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) >= 0;) {
        close(fd);
        fd = next;
        ++depth;
    }
    if (fd < 0) {
        return -1;
    }
    close(fd);
    return depth;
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

// fn's text from a child in a mount namespace of its own, with a tmpfs of
// `size` (mount's size= option) at each of the paths: the mounts exist for
// it alone, and go with it.
std::string withOwnTmpfs(const std::vector<std::pair<std::string, std::string>> &mounts,
                         const std::function<std::string()> &fn)
{
    return testutil::reportFromChild([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("no mount namespace of its own: ") + strerror(errno);
        }
        for (const auto &[path, size] : mounts) {
            if (mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
                return "no tmpfs at " + path + ": " + strerror(errno);
            }
        }
        return fn();
    });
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
using FileCopyTree = TreeTest;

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

// A name added beside a folder while the removal is inside it.  The whole
// removal takes it too: the pass after the folder sees it.  The folder is
// the last name of its directory's listing, so that the walk comes back to
// where the listing ended (on ext4 a listing first read at its end reads
// nothing after a rewind: the next pass must list the directory afresh).
// The bounded removal takes what its listings found: the name is somebody
// else's doing, and stays, however many passes are allowed.
TEST_F(FileRemoveTree, ANameAddedWhileItIsInsideAFolder)
{
    const struct {
        const char *removal;
        std::function<int()> remove;
        std::string outcome;
        std::set<std::string> left;
    } rows[] = {
        {"whole", [&] { return QARNCFileRemoveTreeAt(t.fd(), "tree"); }, "0", {}},
        {"bounded, 1 pass", [&] { return QARNCFileRemoveTreeBoundedAt(t.fd(), "tree", 1); }, "1", {"tree"}},
        {"bounded, 2 passes", [&] { return QARNCFileRemoveTreeBoundedAt(t.fd(), "tree", 2); }, "1", {"tree"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.removal);
        ASSERT_EQ(mkdir((t / "tree").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((t / "tree/p").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((t / "tree/p/only").c_str(), 0755), 0);
        spit(t / "tree/p/only/file", "x");
        bool held = false;
        const std::string got = holdAt(
            t / "tree/p/only", FAN_OPEN_PERM | FAN_ONDIR, [&] { return treeOutcome(row.remove()); },
            [&] { spit(t / "tree/p/late", "late"); }, &held);
        ASSERT_TRUE(held) << got;
        EXPECT_EQ(got.substr(0, row.outcome.size()), row.outcome);
        EXPECT_EQ(namesIn(t / ""), row.left);
        if (!row.left.empty()) {
            EXPECT_EQ(namesIn(t / "tree"), std::set<std::string>{"p"});
            EXPECT_EQ(namesIn(t / "tree/p"), std::set<std::string>{"late"});
            ASSERT_EQ(QARNCFileRemoveTreeAt(t.fd(), "tree"), 0);
        }
    }
}

using FileRemoveTreeBounded = TreeTest;

// The bounded removal takes a whole tree as the other one does: wide, deep
// and with closed folders, its links removed as links, what they point to
// left whole.
TEST_F(FileRemoveTreeBounded, TakesAWholeTreeAndItsLinksAsLinks)
{
    ASSERT_EQ(mkdirat(t.fd(), "outside", 0755), 0);
    spit(t / "outside/precious", "keep");
    ASSERT_TRUE(makeWideTree(t.fd(), "tree"));
    int deep = makeChain(t.fd(), "tree/s1/chain", QARNC_TREE_COPY_DEPTH_MAX - 3);
    ASSERT_GE(deep, 0);
    ASSERT_EQ(symlinkat((t / "outside").c_str(), deep, "to-folder"), 0);
    ASSERT_EQ(symlinkat((t / "outside/precious").c_str(), deep, "to-file"), 0);
    close(deep);
    EXPECT_EQ(treeOutcome(QARNCFileRemoveTreeBoundedAt(t.fd(), "tree", 1)), "0");
    EXPECT_EQ(namesIn(t / ""), std::set<std::string>{"outside"});
    EXPECT_EQ(slurp(t / "outside/precious"), "keep");
}

// A directory of more names than a pass holds at once is taken in as many
// passes as it needs, up to those allowed.
TEST_F(FileRemoveTreeBounded, ALongListingTakesMorePasses)
{
    ASSERT_EQ(mkdirat(t.fd(), "tree", 0755), 0);
    int fd = openat(t.fd(), "tree", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 70000; ++i) {
        int f = openat(fd, ("f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(f, 0);
        close(f);
    }
    close(fd);
    EXPECT_EQ(QARNCFileRemoveTreeBoundedAt(t.fd(), "tree", 1), 1);
    EXPECT_EQ(namesIn(t / "tree").size(), 70000u - 65536u);
    EXPECT_EQ(treeOutcome(QARNCFileRemoveTreeBoundedAt(t.fd(), "tree", 2)), "0");
}

// Somebody who keeps making entries in the tree (in folders of their own
// too) does not hold the removal: it ends while he goes on, with what the
// tree held when it began gone, and says that the tree stays when it does.
TEST_F(FileRemoveTreeBounded, SomebodyWhoKeepsFillingItDoesNotHoldIt)
{
    ASSERT_TRUE(makeWideTree(t.fd(), "tree"));
    std::atomic<bool> stop{false};
    std::atomic<long> made{0};
    auto fill = [&](int id) {
        int fd = open((t / "tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (long n = 0; fd >= 0 && !stop; ++n) {
            const std::string name = "late" + std::to_string(id) + "." + std::to_string(n);
            if (n % 8 == 0 && mkdirat(fd, name.c_str(), 0755) == 0) {
                spit(t / ("tree/" + name + "/f"), "x");
            } else if (int f = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); f >= 0) {
                close(f);
            }
            ++made;
            usleep(100);   // a steady stream, not a flood that the machine's load decides
        }
        if (fd >= 0) {
            close(fd);
        }
    };
    std::vector<std::thread> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.emplace_back(fill, i);
    }
    while (made < 1000) {
        usleep(1000);
    }
    const auto start = std::chrono::steady_clock::now();
    const int rc = QARNCFileRemoveTreeBoundedAt(t.fd(), "tree", 3);
    const auto took = std::chrono::steady_clock::now() - start;
    stop = true;
    for (std::thread &f : fillers) {
        f.join();
    }
    EXPECT_LT(took, std::chrono::seconds(10));
    if (rc == 0) {
        EXPECT_EQ(namesIn(t / ""), std::set<std::string>{});   // caught up with them, by chance
        return;
    }
    ASSERT_EQ(rc, 1) << treeOutcome(rc);
    for (const std::string &name : namesIn(t / "tree")) {
        EXPECT_TRUE(name.starts_with("late")) << name << " was in the tree when the removal began";
    }
}

// The copy's entries are the program's own: files with their bytes, modes
// without set-id bits (and with the owner's access), whatever the umask;
// links made again with their text, never followed; a hard link a file of
// its own.
TEST_F(FileCopyTree, FilesFoldersAndLinksAsTheProgramsOwn)
{
    ASSERT_EQ(mkdirat(t.fd(), "outside", 0755), 0);
    spit(t / "outside/secret", "not copied");
    ASSERT_EQ(mkdirat(t.fd(), "src", 0755), 0);
    int src = openat(t.fd(), "src", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(src, 0);
    const std::string big = sandbox::randomBytes((1 << 20) + 3, 1);
    const struct {
        const char *name;
        std::string content;
        mode_t mode;
        mode_t want;
    } files[] = {
        {"plain", "text", 0644, 0644},        {"setuid", "#!/bin/sh\n", 04755, 0755},
        {"private", "p", 0400, 0600},         {"open", "o", 0666, 0644},
        {"big", big, 0640, 0640},             {"empty", "", 0644, 0644},
        {"setgid-exec", "g", 02711, 0711},
    };
    for (const auto &f : files) {
        ASSERT_TRUE(putAt(src, f.name, f.content, f.mode)) << f.name;
        ASSERT_EQ(fchownat(src, f.name, 1000, 1000, 0), 0);
    }
    ASSERT_EQ(linkat(src, "plain", src, "hard", 0), 0);
    const struct {
        const char *name;
        mode_t mode;
        mode_t want;
    } dirs[] = {{"setgid-dir", 02775, 0755}, {"closed", 0500, 0700}, {"sticky", 01777, 0755}, {"none", 0, 0700}};
    for (const auto &d : dirs) {
        ASSERT_EQ(mkdirat(src, d.name, 0700), 0);
        ASSERT_TRUE(putAt(src, (std::string(d.name) + "/inner").c_str(), d.name));
        ASSERT_EQ(fchmodat(src, d.name, d.mode, 0), 0);
    }
    ASSERT_EQ(mkdirat(src, "sub", 0755), 0);
    ASSERT_EQ(mkdirat(src, "sub/deeper", 0755), 0);
    ASSERT_TRUE(putAt(src, "sub/deeper/file", "deep"));
    const std::string outside = t / "outside";
    const struct {
        const char *name;
        std::string target;
    } links[] = {{"rel-link", "plain"}, {"abs-link", outside}, {"dangling", "nowhere"}, {"sub/up", "../.."}};
    for (const auto &l : links) {
        ASSERT_EQ(symlinkat(l.target.c_str(), src, l.name), 0);
    }
    close(src);

    const mode_t mask = umask(077);
    const std::string got = treeOutcome(QARNCFileCopyTreeAt(t.fd(), "src", t.fd(), "copy"));
    umask(mask);
    ASSERT_EQ(got, "0");
    struct stat st;
    for (const auto &f : files) {
        const std::string p = t / "copy/" + f.name;
        ASSERT_EQ(lstat(p.c_str(), &st), 0) << f.name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << f.name;
        EXPECT_EQ(st.st_mode & 07777, f.want) << f.name;
        EXPECT_EQ(st.st_uid, 0u) << f.name;
        EXPECT_EQ(slurp(p), f.content) << f.name;
    }
    ASSERT_EQ(lstat((t / "copy/hard").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(slurp(t / "copy/hard"), "text");
    for (const auto &d : dirs) {
        const std::string p = t / "copy/" + d.name;
        ASSERT_EQ(lstat(p.c_str(), &st), 0) << d.name;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << d.name;
        EXPECT_EQ(st.st_mode & 07777, d.want) << d.name;
        EXPECT_EQ(slurp(p + "/inner"), d.name) << d.name;
    }
    ASSERT_EQ(lstat((t / "copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(slurp(t / "copy/sub/deeper/file"), "deep");
    for (const auto &l : links) {
        const std::string p = t / "copy/" + l.name;
        ASSERT_EQ(lstat(p.c_str(), &st), 0) << l.name;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << l.name;
        char target[4096] = {};
        EXPECT_EQ(readlink(p.c_str(), target, sizeof(target) - 1), static_cast<ssize_t>(l.target.size())) << l.name;
        EXPECT_EQ(std::string(target), l.target) << l.name;
    }
    std::set<std::string> want = {"abs-link", "closed", "dangling", "hard", "none", "rel-link", "setgid-dir",
                                  "sticky", "sub"};
    for (const auto &f : files) {
        want.insert(f.name);
    }
    EXPECT_EQ(namesIn(t / "copy"), want);
    EXPECT_EQ(namesIn(t / "outside"), std::set<std::string>{"secret"});
}

// The entry itself may be a file or a link; it goes only to a new name.
TEST_F(FileCopyTree, AFileOrALinkToANewNameOnly)
{
    ASSERT_TRUE(putAt(t.fd(), "file", "bytes", 04711));
    ASSERT_EQ(symlinkat("file", t.fd(), "link"), 0);
    ASSERT_TRUE(putAt(t.fd(), "taken", "old"));
    ASSERT_EQ(mkdirat(t.fd(), "dir", 0755), 0);

    EXPECT_EQ(treeOutcome(QARNCFileCopyTreeAt(t.fd(), "file", t.fd(), "file.copy")), "0");
    struct stat st;
    ASSERT_EQ(lstat((t / "file.copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0711u);
    EXPECT_EQ(slurp(t / "file.copy"), "bytes");
    EXPECT_EQ(treeOutcome(QARNCFileCopyTreeAt(t.fd(), "link", t.fd(), "link.copy")), "0");
    char target[16] = {};
    EXPECT_EQ(readlink((t / "link.copy").c_str(), target, sizeof(target) - 1), 4);
    EXPECT_STREQ(target, "file");

    const struct {
        const char *src, *dst, *want;
    } refused[] = {
        {"file", "taken", "-1 EEXIST 0x0B00 file_copy_tree_at.cpp"},
        {"dir", "taken", "-1 EEXIST 0x0B00 file_copy_tree_at.cpp"},
        {"link", "taken", "-1 EEXIST 0x0B00 file_copy_tree_at.cpp"},
        {"file", "dir/x", "-1 EINVAL 0x0D00 file_copy_tree_at.cpp"},
        {"file", "..", "-1 EINVAL 0x0D00 file_copy_tree_at.cpp"},
        {"", "new", "-1 EINVAL 0x0D00 file_copy_tree_at.cpp"},
        {"missing", "new", "-1 ENOENT 0x0900 file_copy_tree_at.cpp"},
    };
    for (const auto &c : refused) {
        EXPECT_EQ(treeOutcome(QARNCFileCopyTreeAt(t.fd(), c.src, t.fd(), c.dst)), c.want) << c.src << " to " << c.dst;
    }
    EXPECT_EQ(slurp(t / "taken"), "old");
    EXPECT_EQ(namesIn(t / "dir"), std::set<std::string>{});
    EXPECT_EQ(namesIn(t / ""), (std::set<std::string>{"dir", "file", "file.copy", "link", "link.copy", "taken"}));
}

// A tree reaching 128 names below its top is copied; one more level fails
// the copy before anything is written: the destination folder is not even
// changed.
TEST_F(FileCopyTree, TakesTheDeepestTreeAndRefusesOneLevelMore)
{
    ASSERT_EQ(mkdirat(t.fd(), "out", 0755), 0);
    int out = openat(t.fd(), "out", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    const struct {
        int depth;
        bool leaf;   // a file in the deepest directory, one name further down
        const char *want;
    } cases[] = {
        {QARNC_TREE_COPY_DEPTH_MAX, false, "0"},
        {QARNC_TREE_COPY_DEPTH_MAX - 1, true, "0"},
        {QARNC_TREE_COPY_DEPTH_MAX + 1, false, "-1 ENAMETOOLONG 0x0D00 file_copy_tree_at.cpp"},
        {QARNC_TREE_COPY_DEPTH_MAX, true, "-1 ENAMETOOLONG 0x0D00 file_copy_tree_at.cpp"},
    };
    for (const auto &c : cases) {
        const std::string what = std::to_string(c.depth) + (c.leaf ? " levels and a file" : " levels");
        int deepest = makeChain(t.fd(), "src", c.depth);
        ASSERT_GE(deepest, 0) << what;
        ASSERT_TRUE(!c.leaf || putAt(deepest, "leaf", "x")) << what;
        close(deepest);
        const struct timespec old[2] = {{1000, 0}, {1000, 0}};
        ASSERT_EQ(futimens(out, old), 0);
        EXPECT_EQ(treeOutcome(QARNCFileCopyTreeAt(t.fd(), "src", out, "copy")), c.want) << what;
        struct stat st;
        ASSERT_EQ(fstat(out, &st), 0);
        if (std::string(c.want) == "0") {
            EXPECT_EQ(chainDepth(out, "copy"), c.depth) << what;
            std::string leaf = "copy";
            for (int i = 0; i < c.depth; ++i) {
                leaf += "/d";
            }
            EXPECT_EQ(faccessat(out, (leaf + "/leaf").c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0, c.leaf) << what;
            ASSERT_EQ(QARNCFileRemoveTreeAt(out, "copy"), 0);
        } else {
            EXPECT_EQ(st.st_mtim.tv_sec, 1000) << what << ": nothing written";
            EXPECT_EQ(namesIn(t / "out"), std::set<std::string>{}) << what;
        }
        EXPECT_EQ(chainDepth(t.fd(), "src"), c.depth) << what;
        ASSERT_EQ(QARNCFileRemoveTreeAt(t.fd(), "src"), 0);
    }
    close(out);
}

// Nothing but files, folders and links is copied: a FIFO, a socket or a
// device anywhere in the tree fails the copy, nothing is left at its
// destination and the source is as it was.
TEST_F(FileCopyTree, AFifoSocketOrDeviceFailsItWithNothingLeft)
{
    ASSERT_EQ(mkdirat(t.fd(), "out", 0755), 0);
    const struct {
        const char *what;
        int depth;
        std::function<bool(int)> plant;
    } cases[] = {
        {"FIFO 100 levels deep", 99, [](int dir) { return mkfifoat(dir, "fifo", 0644) == 0; }},
        {"socket", 2, [](int dir) {
             int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             char path[64];
             snprintf(path, sizeof(path), "/proc/self/fd/%d/socket", dir);
             struct sockaddr_un a = {};
             a.sun_family = AF_UNIX;
             snprintf(a.sun_path, sizeof(a.sun_path), "%s", path);
             bool ok = s >= 0 && bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)) == 0;
             if (s >= 0) {
                 close(s);
             }
             return ok;
         }},
        {"device", 0, [](int dir) { return mknodat(dir, "null", S_IFCHR | 0666, makedev(1, 3)) == 0; }},
    };
    for (const auto &c : cases) {
        int deepest = makeChain(t.fd(), "src", c.depth);
        ASSERT_GE(deepest, 0) << c.what;
        ASSERT_TRUE(putAt(deepest, "file", "x") && c.plant(deepest)) << c.what;
        const std::set<std::string> there = namesIn("/proc/self/fd/" + std::to_string(deepest));
        close(deepest);
        int out = openat(t.fd(), "out", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_EQ(treeOutcome(QARNCFileCopyTreeAt(t.fd(), "src", out, "copy")), "-1 EINVAL 0x0900 file_copy_tree_at.cpp")
            << c.what;
        close(out);
        EXPECT_EQ(namesIn(t / "out"), std::set<std::string>{}) << c.what;
        EXPECT_EQ(chainDepth(t.fd(), "src"), c.depth) << c.what;
        std::string bottom = "/proc/self/fd/" + std::to_string(t.fd()) + "/src";
        for (int i = 0; i < c.depth; ++i) {
            bottom += "/d";
        }
        EXPECT_EQ(namesIn(bottom), there) << c.what;
        ASSERT_EQ(QARNCFileRemoveTreeAt(t.fd(), "src"), 0);
    }
}

// The source tree of the tests below: a file deep down among others.
void makeSourceAround(const TreeDir &t, const std::string &content)
{
    ASSERT_EQ(mkdir((t / "src").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((t / "src/a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((t / "src/a/b").c_str(), 0755), 0);
    spit(t / "src/top", "top");
    spit(t / "src/a/beside", "beside");
    spit(t / "src/a/b/before", "before");
    spit(t / "src/a/b/file", content);
    const struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (t / "src/a/b/file").c_str(), old, 0), 0);
}

// A file that changes while it is copied fails the copy with EBUSY, and
// what the copy made goes again, errno kept: the copy is held at its first
// read of the file while the test changes it.
TEST_F(FileCopyTree, AFileChangedWhileCopiedFailsItAndTheCopyGoes)
{
    const std::string bytes = sandbox::randomBytes(1 << 20, 2);
    const struct {
        const char *what;
        std::function<bool(int)> change;
    } cases[] = {
        {"grows", [](int fd) { return pwrite(fd, "more", 4, 1 << 20) == 4; }},
        {"shrinks", [](int fd) { return ftruncate(fd, 4096) == 0; }},
        {"rewritten in place", [&](int fd) { return pwrite(fd, bytes.data() + 100, 100, 0) == 100; }},
    };
    for (const auto &c : cases) {
        makeSourceAround(t, bytes);
        int w = open((t / "src/a/b/file").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(w, 0);
        bool held = false, changed = false;
        const std::string got = holdAt(
            t / "src/a/b/file", FAN_ACCESS_PERM,
            [&] { return treeOutcome(QARNCFileCopyTreeAt(t.fd(), "src", t.fd(), "copy")); },
            [&] { changed = c.change(w); }, &held);
        close(w);
        ASSERT_TRUE(held && changed) << c.what << ": " << got;
        EXPECT_EQ(got, "-1 EBUSY 0x0A00 file_copy_tree_at.cpp") << c.what;
        EXPECT_EQ(namesIn(t / ""), std::set<std::string>{"src"}) << c.what;
        ASSERT_EQ(QARNCFileRemoveTreeAt(t.fd(), "src"), 0);
    }
}

// When what the copy made cannot be removed either, the copy says so (-2)
// and leaves it at its name, with the copy's own failure in errno and the
// error record: the copy is held at its open of a file while the test makes
// the folder that the file's copy would go into immutable.
TEST_F(FileCopyTree, APartialCopyThatCannotGoStaysAtItsName)
{
    makeSourceAround(t, "content");
    // The immutable folder, made removable again at the end of the test.
    const sandbox::ImmutableEntry folder(t / "copy/a/b");
    bool held = false, set = false;
    const std::string got = holdAt(
        t / "src/a/b/file", FAN_OPEN_PERM,
        [&] { return treeOutcome(QARNCFileCopyTreeAt(t.fd(), "src", t.fd(), "copy")); },
        [&] { set = folder.set(true); }, &held);
    ASSERT_TRUE(held && set) << got;
    EXPECT_EQ(got, "-2 EPERM 0x0B00 file_copy_tree_at.cpp");
    EXPECT_EQ(namesIn(t / "copy/a/b"), std::set<std::string>{});
    EXPECT_TRUE(folder.set(false));
}

// Across filesystems, where copy_file_range is refused, the bytes go by
// read and write: an empty file, one byte, a file of several buffers and a
// bit, a sparse one.  The tmpfs exists only in the child's own mount
// namespace.
TEST_F(FileCopyTree, AcrossFilesystemsByReadAndWrite)
{
    ASSERT_EQ(mkdirat(t.fd(), "src", 0755), 0);
    ASSERT_EQ(mkdirat(t.fd(), "src/sub", 0755), 0);
    ASSERT_EQ(mkdirat(t.fd(), "mnt", 0755), 0);
    const char *names[] = {"empty", "one", "big", "sparse", "sub/middle"};
    spit(t / "src/empty", "");
    spit(t / "src/one", "1");
    spit(t / "src/big", sandbox::randomBytes((3 << 20) + 7, 3));
    spit(t / "src/sub/middle", sandbox::randomBytes(600 << 10, 4));
    int sparse = open((t / "src/sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(sparse, 0);
    ASSERT_EQ(pwrite(sparse, "tail", 4, (8 << 20) - 4), 4);
    close(sparse);

    const std::string got = withOwnTmpfs({{t / "mnt", "64m"}}, [&] {
        int mnt = open((t / "mnt").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // What is tested is the plain copy: copy_file_range refuses these two.
        int in = open((t / "src/big").c_str(), O_RDONLY | O_CLOEXEC);
        int probe = openat(mnt, "probe", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        off_t a = 0, b = 0;
        std::string text = copy_file_range(in, &a, probe, &b, 4096, 0) < 0 ? strerrorname_np(errno) : "copied";
        close(in);
        close(probe);
        unlinkat(mnt, "probe", 0);
        text += " " + treeOutcome(QARNCFileCopyTreeAt(t.fd(), "src", mnt, "copy"));
        for (const char *name : names) {
            if (slurp(t / "mnt/copy/" + name) != slurp(t / "src/" + name)) {
                text += std::string(", ") + name + " differs";
            }
        }
        return text;
    });
    EXPECT_EQ(got, "EXDEV 0");
}

// A sparse file of 1 TiB holding 68 KiB of data in three pieces, at name in
// dir; false when it cannot be made.
constexpr off_t kSparseLength = off_t{1} << 40;
const struct {
    off_t at;
    std::string bytes;
} kSparseData[] = {
    {0, sandbox::randomBytes(4096, 5)},
    {off_t{1} << 39, sandbox::randomBytes(64 << 10, 6)},
    {kSparseLength - 4, "tail"},
};

bool makeSparse(int dir, const char *name)
{
    int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    for (const auto &d : kSparseData) {
        ok = ok && pwrite(fd, d.bytes.data(), d.bytes.size(), d.at) == static_cast<ssize_t>(d.bytes.size());
    }
    return fd >= 0 && close(fd) == 0 && ok;
}

// What the copy of makeSparse's file at path is unlike it: its length, its
// data and the zeros around them, and the room it takes (at most 1 MiB);
// "" when it is alike.
std::string sparseDiffers(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        return path + ": " + strerror(errno);
    }
    std::string text;
    if (st.st_size != kSparseLength) {
        text += " length " + std::to_string(st.st_size);
    }
    if (st.st_blocks * 512 > (1 << 20)) {
        text += " holds " + std::to_string(st.st_blocks * 512) + " bytes";
    }
    for (const auto &d : kSparseData) {
        std::string got(d.bytes.size() + 8, '?');
        const off_t from = d.at >= 4 ? d.at - 4 : 0;
        ssize_t n = pread(fd, got.data(), got.size(), from);
        std::string want = std::string(static_cast<size_t>(d.at - from), '\0') + d.bytes;
        want += std::string(std::min<off_t>(kSparseLength - d.at - static_cast<off_t>(d.bytes.size()), 8 - (d.at - from)), '\0');
        if (n < 0 || got.substr(0, static_cast<size_t>(n)) != want) {
            text += " data at " + std::to_string(d.at) + " differs";
        }
    }
    close(fd);
    return text;
}

// A sparse file costs its copy what it holds, not its length: holes are
// kept within one filesystem and across filesystems, whether the source
// lies on a tmpfs or on /tmp's, and the copy has the length and the data
// of its source.  The destinations are tmpfs of 64 MiB, which a copy of
// the zeros would fill.
TEST_F(FileCopyTree, ASparseFileCostsWhatItHolds)
{
    for (const char *dir : {"a", "b", "src"}) {
        ASSERT_EQ(mkdirat(t.fd(), dir, 0755), 0);
    }
    ASSERT_TRUE(makeSparse(t.fd(), "src/sparse"));
    const std::string got = withOwnTmpfs({{t / "a", "64m"}, {t / "b", "64m"}}, [&] {
        // The test's descriptor of its folder sees the mounts of the test
        // process, not the child's own: the folder is opened again here.
        const int root = open((t / "").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0 || mkdirat(root, "a/src", 0755) != 0 || !makeSparse(root, "a/src/sparse")) {
            return std::string("cannot make the sparse file on the tmpfs");
        }
        const struct {
            const char *what, *src, *copy;
        } cases[] = {
            {"within a tmpfs", "a/src", "a/copy"},
            {"from a tmpfs to another", "a/src", "b/copy"},
            {"from /tmp's filesystem to a tmpfs", "src", "b/copy2"},
        };
        std::string text;
        for (const auto &c : cases) {
            const std::string copy = c.copy;
            const size_t slash = copy.find('/');
            int out = openat(root, copy.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const std::string outcome = treeOutcome(QARNCFileCopyTreeAt(root, c.src, out, copy.substr(slash + 1).c_str()));
            text += std::string(c.what) + ": " + outcome + sparseDiffers(t / copy + "/sparse") + "\n";
            close(out);
        }
        close(root);
        return text;
    });
    EXPECT_EQ(got, "within a tmpfs: 0\nfrom a tmpfs to another: 0\nfrom /tmp's filesystem to a tmpfs: 0\n");
}

// What the source's files and folders hold is added up first: an entry
// that holds more than the destination's filesystem has free is refused
// before anything is written (the destination folder is not even
// changed), a tree and a file alike; one whose length alone is more (a
// sparse file) is copied.
TEST_F(FileCopyTree, AnEntryThatDoesNotFitIsRefusedBeforeAnythingIsWritten)
{
    ASSERT_EQ(mkdirat(t.fd(), "small", 0755), 0);
    ASSERT_EQ(mkdirat(t.fd(), "tree", 0755), 0);
    ASSERT_EQ(mkdirat(t.fd(), "tree/sub", 0755), 0);
    spit(t / "tree/first", sandbox::randomBytes(3 << 19, 7));
    spit(t / "tree/sub/second", sandbox::randomBytes(3 << 19, 8));
    spit(t / "file", sandbox::randomBytes(3 << 20, 9));
    ASSERT_EQ(mkdirat(t.fd(), "sparse", 0755), 0);
    ASSERT_TRUE(makeSparse(t.fd(), "sparse/file"));
    const std::string got = withOwnTmpfs({{t / "small", "2m"}}, [&] {
        int out = open((t / "small").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::string text;
        for (const char *src : {"tree", "file", "sparse"}) {
            const struct timespec old[2] = {{1000, 0}, {1000, 0}};
            struct stat st;
            if (futimens(out, old) != 0) {
                return std::string("futimens: ") + strerror(errno);
            }
            text += std::string(src) + ": " + treeOutcome(QARNCFileCopyTreeAt(t.fd(), src, out, "copy"));
            if (fstat(out, &st) != 0 || st.st_mtim.tv_sec != 1000) {
                text += ", written";
            }
            text += "\n";
            if (QARNCFileRemoveTreeAt(out, "copy") != 0) {
                return text + "cannot remove the copy";
            }
        }
        close(out);
        return text;
    });
    EXPECT_EQ(got, "tree: -1 ENOSPC 0x0B00 file_copy_tree_at.cpp\n"
                   "file: -1 ENOSPC 0x0B00 file_copy_tree_at.cpp\n"
                   "sparse: 0, written\n");
}

// The program's filesystem ids and supplementary groups, as the tests
// compare them before and after a copy.
std::string ownIds()
{
    std::string text = "fsuid " + std::to_string(setfsuid(static_cast<uid_t>(-1))) + " fsgid " +
                       std::to_string(setfsgid(static_cast<gid_t>(-1))) + " groups";
    gid_t groups[64];
    int n = getgroups(64, groups);
    for (int i = 0; i < n; ++i) {
        text += " " + std::to_string(groups[i]);
    }
    return text;
}

// Another user's entries are read with his rights alone: a hard link that
// root made in a user's folder (the kernel here keeps users from linking
// files they may not read) to root's private file, or to a file of root's
// group that root's groups may read, is not read and fails the copy, with
// nothing left; so does root's private file in a folder of root's inside
// the user's, in a folder of root's that others may write, or directly in
// the user's folder that holds the entry, and the user's own file or folder
// that his own bits do not open.  The user's own files (those only he may
// read, and his hard links among them), and what every user may read, are
// copied, as the program's own; the program's own ids and groups are back
// after each copy.
TEST_F(FileCopyTree, AnotherUsersEntriesAreReadWithHisRightsAlone)
{
    ASSERT_TRUE(putAt(t.fd(), "secret", "root's secret", 0600));
    ASSERT_TRUE(putAt(t.fd(), "group-secret", "root's group's secret", 0640));
    const std::string before = ownIds();
    // Chowns an entry of src to the user.
    const auto users = [&](const char *name) { return fchownat(t.fd(), name, 1000, 1000, AT_SYMLINK_NOFOLLOW) == 0; };
    const auto link = [&](const char *from, const char *to) { return linkat(t.fd(), from, t.fd(), to, 0) == 0; };
    const struct {
        const char *what;
        std::function<bool()> make;
        const char *dir;   // the folder that holds the copied entry "src"
        const char *want;
    } cases[] = {
        {"a link in a user's folder to root's private file",
         [&] { return mkdirat(t.fd(), "src", 0755) == 0 && users("src") && link("secret", "src/stolen"); }, "",
         "-1 EACCES 0x0900 file_copy_tree_at.cpp"},
        {"a link in a user's folder to a file of root's group",
         [&] { return mkdirat(t.fd(), "src", 0755) == 0 && users("src") && link("group-secret", "src/stolen"); }, "",
         "-1 EACCES 0x0900 file_copy_tree_at.cpp"},
        {"a link in a user's folder inside root's",
         [&] {
             return mkdirat(t.fd(), "src", 0755) == 0 && mkdirat(t.fd(), "src/sub", 0755) == 0 && users("src/sub") &&
                    link("secret", "src/sub/stolen");
         },
         "", "-1 EACCES 0x0900 file_copy_tree_at.cpp"},
        {"root's private file in root's folder inside a user's",
         [&] {
             return mkdirat(t.fd(), "src", 0755) == 0 && users("src") && mkdirat(t.fd(), "src/root", 0755) == 0 &&
                    putAt(t.fd(), "src/root/private", "root's private file", 0600);
         },
         "", "-1 EACCES 0x0900 file_copy_tree_at.cpp"},
        {"a link in a folder of root's that others may write",
         [&] {
             return mkdirat(t.fd(), "src", 0777) == 0 && fchmodat(t.fd(), "src", 01777, 0) == 0 &&
                    link("secret", "src/stolen");
         },
         "", "-1 EACCES 0x0900 file_copy_tree_at.cpp"},
        {"a user's own file that his read bit does not open",
         [&] {
             return mkdirat(t.fd(), "src", 0755) == 0 && putAt(t.fd(), "src/shut", "not even his", 0044) &&
                    users("src/shut") && users("src");
         },
         "", "-1 EACCES 0x0900 file_copy_tree_at.cpp"},
        {"a user's own folder that his search bit does not open",
         [&] {
             return mkdirat(t.fd(), "src", 0755) == 0 && putAt(t.fd(), "src/file", "his", 0644) &&
                    users("src/file") && users("src") && fchmodat(t.fd(), "src", 0600, 0) == 0;
         },
         "", "-1 EACCES 0x0900 file_copy_tree_at.cpp"},
        {"the entry itself a link in a user's folder",
         [&] { return mkdirat(t.fd(), "home", 0755) == 0 && users("home") && link("secret", "home/src"); }, "home",
         "-1 EACCES 0x0900 file_copy_tree_at.cpp"},
        {"a user's own files and what everybody may read",
         [&] {
             return mkdirat(t.fd(), "src", 0700) == 0 && putAt(t.fd(), "src/own", "only his", 0600) &&
                    putAt(t.fd(), "src/open", "anybody's", 0644) && link("src/own", "src/own-again") &&
                    mkdirat(t.fd(), "src/sub", 0700) == 0 && putAt(t.fd(), "src/sub/deep", "his too", 0400) &&
                    users("src/sub/deep") && users("src/sub") && users("src/own") && users("src/open") &&
                    users("src") && putAt(t.fd(), "src/roots", "root's, for all", 0644);
         },
         "", "0"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(c.make()) << c.what << ": " << strerror(errno);
        int holder = c.dir[0] == '\0' ? dup(t.fd()) : openat(t.fd(), c.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(holder, 0) << c.what;
        EXPECT_EQ(treeOutcome(QARNCFileCopyTreeAt(holder, "src", t.fd(), "copy")), c.want) << c.what;
        close(holder);
        EXPECT_EQ(ownIds(), before) << c.what;
        if (std::string(c.want) == "0") {
            EXPECT_EQ(slurp(t / "copy/own"), "only his");
            EXPECT_EQ(slurp(t / "copy/own-again"), "only his");
            EXPECT_EQ(slurp(t / "copy/open"), "anybody's");
            EXPECT_EQ(slurp(t / "copy/roots"), "root's, for all");
            EXPECT_EQ(slurp(t / "copy/sub/deep"), "his too");
            for (const char *name : {"copy", "copy/own", "copy/sub", "copy/sub/deep"}) {
                struct stat st;
                ASSERT_EQ(fstatat(t.fd(), name, &st, AT_SYMLINK_NOFOLLOW), 0) << name;
                EXPECT_EQ(st.st_uid, 0u) << name;
            }
        }
        ASSERT_EQ(QARNCFileRemoveTreeAt(t.fd(), "copy"), 0) << c.what;
        ASSERT_EQ(QARNCFileRemoveTreeAt(t.fd(), c.dir[0] == '\0' ? "src" : c.dir), 0) << c.what;
        EXPECT_EQ(namesIn(t / ""), (std::set<std::string>{"group-secret", "secret"})) << c.what;
    }
}

using FileTreeIsRootsAt = TreeTest;

// Whether a tree may be taken whole (renamed) as root's own: every folder
// and file of it root's and writable by nobody else, every file with one
// link, every link root's, nothing a copy would not take and nothing
// deeper than a copy may go.  The entry as judged comes back too.
TEST_F(FileTreeIsRootsAt, EveryEntryRootsOwnAndClosed)
{
    const auto tree = [&] {
        return mkdirat(t.fd(), "tree", 0755) == 0 && mkdirat(t.fd(), "tree/sub", 0700) == 0 &&
               putAt(t.fd(), "tree/sub/file", "x", 0644) && putAt(t.fd(), "tree/prog", "x", 0755) &&
               symlinkat("/etc/passwd", t.fd(), "tree/sub/link") == 0;
    };
    const auto to1000 = [&](const char *name) {
        return fchownat(t.fd(), name, 1000, 1000, AT_SYMLINK_NOFOLLOW) == 0;
    };
    const struct {
        const char *what;
        std::function<bool()> make;
        const char *entry;
        int want;
    } cases[] = {
        {"root's tree", tree, "tree", 1},
        {"a user's folder two down", [&] { return tree() && mkdirat(t.fd(), "tree/sub/his", 0755) == 0 && to1000("tree/sub/his"); }, "tree", 0},
        {"a user's file", [&] { return tree() && to1000("tree/sub/file"); }, "tree", 0},
        {"a user's link", [&] { return tree() && to1000("tree/sub/link"); }, "tree", 0},
        {"a file its group may write", [&] { return tree() && fchmodat(t.fd(), "tree/prog", 0775, 0) == 0; }, "tree", 0},
        {"a folder others may write", [&] { return tree() && fchmodat(t.fd(), "tree/sub", 01777, 0) == 0; }, "tree", 0},
        {"a file of two links", [&] { return tree() && linkat(t.fd(), "tree/prog", t.fd(), "tree/sub/again", 0) == 0; }, "tree", 0},
        {"a FIFO", [&] { return tree() && mkfifoat(t.fd(), "tree/sub/fifo", 0644) == 0; }, "tree", 0},
        {"a user's top", [&] { return tree() && to1000("tree"); }, "tree", 0},
        {"128 levels", [&] { int fd = makeChain(t.fd(), "tree", QARNC_TREE_COPY_DEPTH_MAX); bool ok = fd >= 0; close(fd); return ok; }, "tree", 1},
        {"129 levels", [&] { int fd = makeChain(t.fd(), "tree", QARNC_TREE_COPY_DEPTH_MAX + 1); bool ok = fd >= 0; close(fd); return ok; }, "tree", 0},
        {"root's file", [&] { return putAt(t.fd(), "tree", "x", 0644); }, "tree", 1},
        {"a file of root's others may write", [&] { return putAt(t.fd(), "tree", "x", 0666); }, "tree", 0},
        {"root's link", [&] { return symlinkat("anywhere", t.fd(), "tree") == 0; }, "tree", 1},
        {"nothing", [] { return true; }, "tree", -1},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(c.make()) << c.what << ": " << strerror(errno);
        struct stat seen = {}, st = {};
        errno = 0;
        EXPECT_EQ(QARNCFileTreeIsRootsAt(t.fd(), c.entry, &seen), c.want) << c.what;
        if (c.want >= 0) {
            ASSERT_EQ(fstatat(t.fd(), c.entry, &st, AT_SYMLINK_NOFOLLOW), 0) << c.what;
            EXPECT_TRUE(seen.st_dev == st.st_dev && seen.st_ino == st.st_ino) << c.what;
        } else {
            EXPECT_EQ(errno, ENOENT) << c.what;
            EXPECT_EQ(QARNCErrGet(), VelmErrOpenFailed) << c.what;
        }
        ASSERT_EQ(QARNCFileRemoveTreeAt(t.fd(), c.entry), 0) << c.what;
    }
}

// A directory named by a path that somebody else may have changed is
// opened only while each component is a directory and no link.
TEST(FileOpenDirNoFollow, EveryComponentADirectoryAndNoLink)
{
    testutil::TempDir d;
    ASSERT_EQ(mkdir((d / "real").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((d / "real/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("real", (d / "mid").c_str()), 0);
    ASSERT_EQ(symlink("sub", (d / "real/end").c_str()), 0);
    spit(d / "file", "x");
    const struct {
        std::string path;
        int err;   // 0: opened
    } cases[] = {
        {d / "real/sub", 0},
        {d / "real//sub/", 0},
        {"/", 0},
        {d / "mid/sub", ELOOP},
        {d / "real/end", ELOOP},
        {d / "missing", ENOENT},
        {d / "file", ENOTDIR},
        {d / "file/below", ENOTDIR},
        {"relative/real", EINVAL},
        {"", EINVAL},
        {d / "real/../real", EINVAL},
        {d / "./real", EINVAL},
        {d / "real/.", EINVAL},
    };
    for (const auto &c : cases) {
        QARNCErrSet(0, nullptr, 0);
        errno = 0;
        int fd = QARNCFileOpenDirNoFollow(c.path.c_str());
        if (c.err == 0) {
            struct stat got, want;
            ASSERT_GE(fd, 0) << c.path << ": " << strerror(errno);
            ASSERT_EQ(fstat(fd, &got), 0);
            ASSERT_EQ(lstat(c.path.c_str(), &want), 0);
            EXPECT_TRUE(got.st_dev == want.st_dev && got.st_ino == want.st_ino) << c.path;
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << c.path;
            close(fd);
        } else {
            EXPECT_EQ(fd, -1) << c.path;
            EXPECT_STREQ(strerrorname_np(errno), strerrorname_np(c.err)) << c.path;
            EXPECT_EQ(QARNCErrGet(), c.err == EINVAL ? VelmErrBadParameter : VelmErrOpenFailed) << c.path;
        }
    }
    EXPECT_EQ(QARNCFileOpenDirNoFollow(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

// What a patch holds is opened below the directory that was opened for it:
// only a name that stays inside it and crosses no link, and only the kind
// asked for (a FIFO or a device is never opened).
TEST(FileOpenAt, OnlyBelowTheDirectoryAndNoLinkOnTheWay)
{
    testutil::TempDir d;
    ASSERT_EQ(mkdir((d / "patch").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((d / "patch/texts").c_str(), 0755), 0);
    spit(d / "patch/texts/strings", "k=v\n");
    spit(d / "patch/VERSION", "unique=x\n");
    spit(d / "outside", "secret\n");
    ASSERT_EQ(symlink("../outside", (d / "patch/up").c_str()), 0);
    ASSERT_EQ(symlink("VERSION", (d / "patch/inside").c_str()), 0);
    ASSERT_EQ(symlink("texts", (d / "patch/dirlink").c_str()), 0);
    ASSERT_EQ(mkfifo((d / "patch/fifo").c_str(), 0644), 0);
    int dir = open((d / "patch").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    const struct {
        const char *name;
        mode_t kind;
        int err;   // 0: opened
    } cases[] = {
        {"VERSION", S_IFREG, 0},
        {"texts/strings", S_IFREG, 0},
        {"texts", S_IFDIR, 0},
        {"texts", S_IFREG, EINVAL},
        {"VERSION", S_IFDIR, ENOTDIR},
        {"inside", S_IFREG, ELOOP},
        {"up", S_IFREG, ELOOP},
        {"dirlink/strings", S_IFREG, ELOOP},
        {"../outside", S_IFREG, EXDEV},
        {"texts/../../outside", S_IFREG, EXDEV},
        {"fifo", S_IFREG, EINVAL},
        {"missing", S_IFREG, ENOENT},
        {"/etc/passwd", S_IFREG, EINVAL},
        {"", S_IFREG, EINVAL},
    };
    for (const auto &c : cases) {
        errno = 0;
        int fd = QARNCFileOpenAt(dir, c.name, O_RDONLY, c.kind);
        if (c.err == 0) {
            struct stat got, want;
            ASSERT_GE(fd, 0) << c.name << ": " << strerror(errno);
            ASSERT_EQ(fstat(fd, &got), 0);
            ASSERT_EQ(fstatat(dir, c.name, &want, AT_SYMLINK_NOFOLLOW), 0);
            EXPECT_TRUE(got.st_dev == want.st_dev && got.st_ino == want.st_ino) << c.name;
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << c.name;
            EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.name;
            close(fd);
        } else {
            EXPECT_EQ(fd, -1) << c.name;
            EXPECT_STREQ(strerrorname_np(errno), strerrorname_np(c.err)) << c.name;
        }
    }
    // The directory is the one that was opened, whatever stands at its path
    // now.
    ASSERT_EQ(rename((d / "patch").c_str(), (d / "moved").c_str()), 0);
    ASSERT_EQ(mkdir((d / "patch").c_str(), 0755), 0);
    spit(d / "patch/VERSION", "unique=planted\n");
    char value[32] = "";
    EXPECT_EQ(QARNCFileGetKeyValueAt(dir, "VERSION", "unique", value, sizeof(value), 0), 2);
    EXPECT_STREQ(value, "x");
    EXPECT_EQ(QARNCFileGetKeyValueAt(dir, "texts/strings", "k", value, sizeof(value), 0), 2);
    EXPECT_STREQ(value, "v");
    EXPECT_EQ(QARNCFileGetKeyValueAt(dir, "texts/strings", "none", value, sizeof(value), 0), 0);
    EXPECT_EQ(QARNCErrGet(), VelmErrKeyNotFound);
    EXPECT_EQ(QARNCFileGetKeyValueAt(dir, "inside", "unique", value, sizeof(value), 0), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrReadFailed);
    EXPECT_EQ(QARNCFileGetKeyValueAt(dir, "missing", "unique", value, sizeof(value), 0), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrOpenFailed);
    close(dir);
}

}  // namespace
