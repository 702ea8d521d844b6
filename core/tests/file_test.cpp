/*
 * Exercises helpers that judge or change what stands at a path: kind checks, touching, the
 * root-owned marker check, moving foreign entries aside, claiming a name for root, replacing
 * content and the guarded open. The case tables plant an entry at a fixed name in a fresh TempDir
 * per row and inspect the result with lstat, so links are seen as themselves and an unchanged
 * inode number tells a moved entry from a copy. Tests that chown files to other users skip
 * themselves unless run as root.
 */
#include "qarnc.h"
#include "child_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using testutil::TempDir;

void put(const TempDir &d, const std::string &name, const std::string &content)
{
    testutil::spit(d / name, content);
}

// Uses lstat, so a link reports its own size rather than its target's; -1 means nothing stands at
// the path, which later tests use to show that nothing was created.
off_t fileSize(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A link to a regular file is followed and counts; a dangling link, a directory, a FIFO, a missing
// name and a null path each give 0.
TEST(FileIsRegular, FollowsLinksAndRefusesEverythingElse)
{
    TempDir d;
    put(d, "file", "x");
    ASSERT_EQ(mkdir((d / "dir").c_str(), 0755), 0);
    ASSERT_EQ(symlink("file", (d / "link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (d / "dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);

    const struct {
        std::string name;
        int want;
    } cases[] = {
        {"file", 1}, {"link", 1}, {"dir", 0}, {"dangling", 0}, {"fifo", 0}, {"missing", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QARNCFileIsRegular((d / c.name).c_str()), c.want) << c.name;
    }
    EXPECT_EQ(QARNCFileIsRegular(nullptr), 0);
}

TEST(FileCheckDir, OnlyAbsolutePathsAndStatFailures)
{
    TempDir d;
    put(d, "file", "x");

    EXPECT_EQ(QARNCFileCheckDir(d.path().c_str()), 1);
    EXPECT_EQ(QARNCFileCheckDir((d / "file").c_str()), 0);

    // Relative, empty and null paths and "/" itself each give 0 with BadParameter; the null is
    // cast so the braced list has a single element type.
    for (const char *bad : {"tmp", "/", "", static_cast<const char *>(nullptr)}) {
        QARNCErrSet(0, nullptr, 0);
        EXPECT_EQ(QARNCFileCheckDir(bad), 0) << (bad ? bad : "(null)");
        EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter) << (bad ? bad : "(null)");
    }

    // A missing path is a plain no; a path through a file is a stat failure.
    QARNCErrSet(0, nullptr, 0);
    EXPECT_EQ(QARNCFileCheckDir((d / "missing").c_str()), 0);
    EXPECT_EQ(QARNCErrGet(), 0);
    EXPECT_EQ(QARNCFileCheckDir((d / "file/below").c_str()), 0);
    EXPECT_EQ(QARNCErrGet(), VelmErrStatFailed);
}

TEST(FileTouch, CreatesMissingFilesAndLeavesOthersAlone)
{
    TempDir d;
    put(d, "full", "content");
    put(d, "empty", "");

    // A new file is created empty and the existing files keep their sizes, 7 and 0, so touching
    // did not truncate them.
    EXPECT_EQ(QARNCFileTouch((d / "new").c_str()), 0);
    EXPECT_EQ(fileSize(d / "new"), 0);
    EXPECT_EQ(QARNCFileTouch((d / "full").c_str()), 0);
    EXPECT_EQ(fileSize(d / "full"), 7);
    EXPECT_EQ(QARNCFileTouch((d / "empty").c_str()), 0);
    EXPECT_EQ(fileSize(d / "empty"), 0);

    ASSERT_EQ(mkdir((d / "dir").c_str(), 0755), 0);
    EXPECT_EQ(QARNCFileTouch((d / "dir").c_str()), -1);
    EXPECT_EQ(QARNCFileTouch((d / "nodir/new").c_str()), -1);

    QARNCErrSet(0, nullptr, 0);
    EXPECT_EQ(QARNCFileTouch(nullptr), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrBadParameter);
}

TEST(FileTouch, NeverFollowsALinkNorBlocksOnAFifo)
{
    TempDir d;
    put(d, "target", "keep");
    // A planted dangling link must not create its target.
    ASSERT_EQ(symlink((d / "victim").c_str(), (d / "dangling").c_str()), 0);
    // Refused with -1, and the victim name still has no entry: the link's target was not created.
    EXPECT_EQ(QARNCFileTouch((d / "dangling").c_str()), -1);
    EXPECT_EQ(fileSize(d / "victim"), -1);

    // A link to a regular file already is one: nothing is written through it.
    ASSERT_EQ(symlink((d / "target").c_str(), (d / "link").c_str()), 0);
    EXPECT_EQ(QARNCFileTouch((d / "link").c_str()), 0);
    EXPECT_EQ(fileSize(d / "target"), 4);

    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);
    EXPECT_EQ(QARNCFileTouch((d / "fifo").c_str()), -1);
    // Also while someone holds the FIFO open for reading.
    int reader = open((d / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    // The reader is opened non-blocking so the test itself does not wait for a writer; the FIFO is
    // refused all the same.
    ASSERT_GE(reader, 0);
    EXPECT_EQ(QARNCFileTouch((d / "fifo").c_str()), -1);
    close(reader);
}

TEST(FileIsTrustedMarker, OnlyRootOwnedRegularFilesWithOneLink)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to own and give away files";
    }
    TempDir d;
    put(d, "marker", "");
    put(d, "foreign", "");
    ASSERT_EQ(chown((d / "foreign").c_str(), 1000, 1000), 0);
    ASSERT_EQ(symlink((d / "marker").c_str(), (d / "link").c_str()), 0);
    ASSERT_EQ(mkdir((d / "dir").c_str(), 0755), 0);
    put(d, "rootfile", "");
    ASSERT_EQ(link((d / "rootfile").c_str(), (d / "hardlink").c_str()), 0);

    const struct {
        std::string name;
        int want;
    } cases[] = {{"marker", 1}, {"foreign", 0}, {"link", 0}, {"hardlink", 0}, {"dir", 0}, {"missing", 0}};
    // Only marker, root's regular file with a single link, gives 1; the link to it is not
    // followed, and hardlink shares rootfile's inode, so it has two links and gives 0 though root
    // owns it.
    for (const auto &c : cases) {
        EXPECT_EQ(QARNCFileIsTrustedMarker((d / c.name).c_str()), c.want) << c.name;
    }
    EXPECT_EQ(QARNCFileIsTrustedMarker(nullptr), 0);
}

// A fixed name that root needs: whatever another user put there is moved
// aside whole, with its content, and root's own entry stays.
TEST(FileMoveAsideForeign, MovesAllButRootsOwnAndKeepsTheContent)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to own and give away files";
    }
    // Rows give the kind wanted at the name, a planter, and the expected return: 0 when the name
    // is absent or already root's own entry of that kind, 1 when what stood there was moved aside.
    const struct {
        const char *what;
        mode_t kind;
        std::function<void(const std::string &)> plant;
        int want;
    } cases[] = {
        {"absent", S_IFDIR, [](const std::string &) {}, 0},
        {"root's directory", S_IFDIR, [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); }, 0},
        {"root's file", S_IFREG, [](const std::string &p) { testutil::spit(p, "x"); }, 0},
        {"user's directory", S_IFDIR,
         [](const std::string &p) {
             ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
             testutil::spit(p + "/inside", "x");
             ASSERT_EQ(chown(p.c_str(), 1000, 1000), 0);
         },
         1},
        {"root's directory writable by all", S_IFDIR,
         [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0777), 0); ASSERT_EQ(chmod(p.c_str(), 0777), 0); }, 1},
        {"user's file", S_IFREG,
         [](const std::string &p) { testutil::spit(p, "x"); ASSERT_EQ(chown(p.c_str(), 1000, 1000), 0); }, 1},
        {"hard link to root's file", S_IFREG,
         [](const std::string &p) { testutil::spit(p + ".other", "x"); ASSERT_EQ(link((p + ".other").c_str(), p.c_str()), 0); },
         1},
        {"link to a directory", S_IFDIR, [](const std::string &p) { ASSERT_EQ(symlink("/", p.c_str()), 0); }, 1},
        {"file where a directory is wanted", S_IFDIR, [](const std::string &p) { testutil::spit(p, "x"); }, 1},
        {"FIFO", S_IFREG, [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, 1},
    };
    // Also moved: a root directory writable by all (chmod follows mkdir because the umask may
    // strip bits from 0777), a file with a second hard link, a link even to a directory, and an
    // entry of the wrong kind.
    for (const auto &c : cases) {
        TempDir d;
        const std::string name = d / "fixed";
        c.plant(name);
        // Zero-filled so an absent name leaves zeros; the inode recorded here is compared with the
        // moved entry's below.
        struct stat before{};
        lstat(name.c_str(), &before);
        // Pre-filled so the check below passes only if a return of 0 writes the empty string.
        char moved[256] = "unchanged";
        EXPECT_EQ(QARNCFileMoveAsideForeign(name.c_str(), c.kind, moved, sizeof moved), c.want) << c.what;
        struct stat now{};
        if (c.want == 0) {
            EXPECT_STREQ(moved, "") << c.what;
            continue;
        }
        EXPECT_NE(lstat(name.c_str(), &now), 0) << c.what << ": the name is free";
        // rfind at position 0 is a starts-with test: the moved entry sits beside the name as
        // .foreign-fixed. followed by a suffix.
        EXPECT_EQ(std::string(moved).rfind(d / ".foreign-fixed.", 0), 0u) << c.what << ": " << moved;
        ASSERT_EQ(lstat(moved, &now), 0) << c.what;
        EXPECT_EQ(now.st_ino, before.st_ino) << c.what << ": moved, not copied";
    }
    EXPECT_EQ(QARNCFileMoveAsideForeign("relative", S_IFDIR, nullptr, 0), -1);
    EXPECT_EQ(QARNCFileMoveAsideForeign("/tmp/x", S_IFLNK, nullptr, 0), -1);
}

// A fixed name that root writes: afterwards it holds root's own entry (an
// empty file 0644, or a directory 0755, whatever the umask); what another
// user had there was moved aside whole, or, for a file the caller may
// remove, only lost its name, and no link was written through.
TEST(FileClaimForRoot, LeavesRootsOwnEntryAtTheName)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to own and give away files";
    }
    enum Foreign { None, MovedAside, Removed };
    // Rows give the kind, the Claim flags, the planter, the expected return (0 when root's entry
    // was kept, 1 when a new one was made) and the old entry's fate. ClaimRemoveForeign lets a
    // foreign file, link or FIFO just lose its name, yet a directory is moved aside even with it;
    // ClaimFresh makes root's own file anew without moving it aside, unless it is writable by all.
    const struct {
        const char *what;
        mode_t kind;
        int flags;
        std::function<void(const std::string &)> plant;
        int want;
        Foreign foreign;
    } cases[] = {
        {"absent", S_IFREG, 0, [](const std::string &) {}, 1, None},
        {"root's file kept", S_IFREG, ClaimRemoveForeign, [](const std::string &p) { testutil::spit(p, "old"); }, 0,
         None},
        {"root's file made afresh", S_IFREG, ClaimFresh, [](const std::string &p) { testutil::spit(p, "old"); }, 1,
         None},
        {"user's file", S_IFREG, 0,
         [](const std::string &p) { testutil::spit(p, "mine"); ASSERT_EQ(chown(p.c_str(), 1000, 1000), 0); }, 1,
         MovedAside},
        {"user's file, removable", S_IFREG, ClaimRemoveForeign,
         [](const std::string &p) { testutil::spit(p, "mine"); ASSERT_EQ(chown(p.c_str(), 1000, 1000), 0); }, 1,
         Removed},
        {"root's file writable by all", S_IFREG, ClaimFresh,
         [](const std::string &p) { testutil::spit(p, "old"); ASSERT_EQ(chmod(p.c_str(), 0666), 0); }, 1, MovedAside},
        {"hard link to root's file", S_IFREG, ClaimRemoveForeign,
         [](const std::string &p) { ASSERT_EQ(link((p + ".victim").c_str(), p.c_str()), 0); }, 1, Removed},
        {"link to root's file", S_IFREG, ClaimRemoveForeign,
         [](const std::string &p) { ASSERT_EQ(symlink((p + ".victim").c_str(), p.c_str()), 0); }, 1, Removed},
        {"dangling link", S_IFREG, 0,
         [](const std::string &p) { ASSERT_EQ(symlink((p + ".new").c_str(), p.c_str()), 0); }, 1, MovedAside},
        {"FIFO", S_IFREG, ClaimRemoveForeign, [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); },
         1, Removed},
        {"user's directory where a file is wanted", S_IFREG, ClaimRemoveForeign | ClaimFresh,
         [](const std::string &p) {
             ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
             testutil::spit(p + "/inside", "mine");
             ASSERT_EQ(chown(p.c_str(), 1000, 1000), 0);
         },
         1, MovedAside},
        {"root's directory kept", S_IFDIR, 0,
         [](const std::string &p) { ASSERT_EQ(mkdir(p.c_str(), 0755), 0); testutil::spit(p + "/inside", "x"); }, 0,
         None},
        {"user's directory", S_IFDIR, 0,
         [](const std::string &p) {
             ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
             testutil::spit(p + "/inside", "mine");
             ASSERT_EQ(chown(p.c_str(), 1000, 1000), 0);
         },
         1, MovedAside},
        {"link to a directory", S_IFDIR, 0, [](const std::string &p) { ASSERT_EQ(symlink("/", p.c_str()), 0); }, 1,
         MovedAside},
    };
    for (const auto &c : cases) {
        TempDir d;
        const std::string name = d / "fixed";
        // Made in every row so the link rows have a target and each row can check it still reads
        // "precious".
        testutil::spit(name + ".victim", "precious");
        c.plant(name);
        struct stat before{};
        bool planted = lstat(name.c_str(), &before) == 0;
        // With umask 077 around the call, the expected 0644 and 0755 modes can only come from the
        // function setting them itself; the old mask is restored at once.
        const mode_t mask = umask(077);
        const int got = QARNCFileClaimForRoot(name.c_str(), c.kind, c.flags);
        umask(mask);
        EXPECT_EQ(got, c.want) << c.what;
        struct stat now{};
        ASSERT_EQ(lstat(name.c_str(), &now), 0) << c.what;
        EXPECT_EQ(now.st_mode & S_IFMT, c.kind) << c.what;
        EXPECT_EQ(now.st_uid, 0u) << c.what;
        EXPECT_EQ(now.st_mode & 07777, c.kind == S_IFDIR ? 0755u : 0644u) << c.what;
        if (c.kind == S_IFREG) {
            // A file ends with one link, holding "old" only when kept and empty otherwise; a kept
            // directory still holds inside.
            EXPECT_EQ(now.st_nlink, 1u) << c.what;
            EXPECT_EQ(testutil::slurp(name), c.want == 0 ? "old" : "") << c.what;
        } else {
            EXPECT_EQ(access((name + "/inside").c_str(), F_OK) == 0, c.want == 0) << c.what;
        }
        if (c.want == 0) {
            EXPECT_TRUE(planted && now.st_ino == before.st_ino) << c.what << ": kept";
        }
        EXPECT_EQ(testutil::slurp(name + ".victim"), "precious") << c.what;
        // The dangling-link row points at .new; its absence shows nothing was created through the
        // link.
        EXPECT_NE(access((name + ".new").c_str(), F_OK), 0) << c.what;
        std::vector<std::string> aside;
        for (const auto &e : std::filesystem::directory_iterator(d.path())) {
            if (e.path().filename().string().rfind(".foreign-fixed.", 0) == 0) {
                aside.push_back(e.path());
            }
        }
        // One moved-aside entry for MovedAside rows and none otherwise, so a Removed entry leaves
        // no copy behind.
        ASSERT_EQ(aside.size(), c.foreign == MovedAside ? 1u : 0u) << c.what;
        if (c.foreign == MovedAside) {
            struct stat moved{};
            ASSERT_EQ(lstat(aside[0].c_str(), &moved), 0) << c.what;
            EXPECT_EQ(moved.st_ino, before.st_ino) << c.what << ": moved whole";
        }
    }
    // A relative path, a link kind and ClaimFresh for a directory are each refused with -1.
    EXPECT_EQ(QARNCFileClaimForRoot("relative", S_IFREG, 0), -1);
    EXPECT_EQ(QARNCFileClaimForRoot("/tmp/x", S_IFLNK, 0), -1);
    EXPECT_EQ(QARNCFileClaimForRoot("/tmp/x", S_IFDIR, ClaimFresh), -1);
    // Another user's process could never leave root's own entry: it leaves
    // the name alone instead of moving its own file aside at every call.
    TempDir d;
    testutil::spit(d / "fixed", "his");
    ASSERT_EQ(chown((d / "fixed").c_str(), 65534, 65534), 0);
    // Mode 01777 lets the child, running as 65534, write in the directory, so leaving fixed alone
    // cannot come from a lack of permission.
    ASSERT_EQ(chmod(d.path().c_str(), 01777), 0);
    EXPECT_EQ(testutil::inChild([&] {
                  // setgid goes first because once setuid drops root the group can no longer be
                  // changed; 2 reports that the ids could not be taken.
                  if (setgid(65534) != 0 || setuid(65534) != 0) {
                      return 2;
                  }
                  int rc = QARNCFileClaimForRoot((d / "fixed").c_str(), S_IFREG, 0);
                  return rc == -1 && QARNCErrGet() == VelmErrNotSupported ? 0 : 1;
              }),
              0);
    EXPECT_EQ(d.names(), std::set<std::string>{"fixed"});
}

// New content at a fixed name never goes into or through what stood
// there; a directory is moved aside for it.
TEST(FileReplaceWith, NewFileOfItsOwnAtTheName)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to own and give away files";
    }
    // Rows plant what stands at the name: nothing, another user's file, a link or a hard link to
    // the .victim file, a FIFO, or another user's directory.
    const struct {
        const char *what;
        std::function<void(const std::string &)> plant;
    } cases[] = {
        {"absent", [](const std::string &) {}},
        {"user's file", [](const std::string &p) { testutil::spit(p, "mine"); ASSERT_EQ(chown(p.c_str(), 1000, 1000), 0); }},
        {"link", [](const std::string &p) { ASSERT_EQ(symlink((p + ".victim").c_str(), p.c_str()), 0); }},
        {"hard link", [](const std::string &p) { ASSERT_EQ(link((p + ".victim").c_str(), p.c_str()), 0); }},
        {"FIFO", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0666), 0); }},
        {"user's directory", [](const std::string &p) {
             ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
             testutil::spit(p + "/inside", "mine");
             ASSERT_EQ(chown(p.c_str(), 1000, 1000), 0);
         }},
    };
    for (const auto &c : cases) {
        TempDir d;
        const std::string name = d / "fixed";
        testutil::spit(name + ".victim", "precious");
        c.plant(name);
        const mode_t mask = umask(077);
        // The content holds a NUL and is passed with length 8, so all 8 bytes must land; umask 077
        // again leaves the 0644 mode to the function.
        EXPECT_EQ(QARNCFileReplaceWith(name.c_str(), "new\0text", 8), 0) << c.what;
        umask(mask);
        struct stat st{};
        ASSERT_EQ(lstat(name.c_str(), &st), 0) << c.what;
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 && (st.st_mode & 07777) == 0644)
            << c.what;
        EXPECT_EQ(testutil::slurp(name), std::string("new\0text", 8)) << c.what;
        // The link and hard-link rows would alter victim if the write went through them.
        EXPECT_EQ(testutil::slurp(name + ".victim"), "precious") << c.what;
        std::set<std::string> want = {"fixed", "fixed.victim"};
        std::set<std::string> got;
        for (const std::string &n : d.names()) {
            // Moved-aside names end in a varying suffix, so they all count as aside; only the
            // directory row may leave one, and no other extra name may remain.
            got.insert(n.rfind(".foreign-fixed.", 0) == 0 ? "aside" : n);
        }
        if (std::string(c.what) == "user's directory") {
            want.insert("aside");
        }
        EXPECT_EQ(got, want) << c.what << ": no temporary stays";
    }
    EXPECT_EQ(QARNCFileReplaceWith((std::string("/no/such/dir") + "/x").c_str(), "x", 1), -1);
    EXPECT_EQ(QARNCErrGet(), VelmErrOpenFailed);
}

// What a root-run program may open at a name in a world-writable folder:
// the errno says why anything else was refused.
TEST(FileOpenGuarded, OnlyARegularFileWithOneLink)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "links of other users need root";
    }
    TempDir d;
    put(d, "file", "x");
    put(d, "shared", "x");
    ASSERT_EQ(link((d / "shared").c_str(), (d / "hard").c_str()), 0);
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((d / "dir").c_str(), 0755), 0);
    ASSERT_EQ(symlink("file", (d / "rootlink").c_str()), 0);
    ASSERT_EQ(symlink("rootlink", (d / "rootchain").c_str()), 0);
    ASSERT_EQ(symlink("file", (d / "userlink").c_str()), 0);
    // lchown changes the link itself, making userlink a link owned by uid 1234 that points at
    // root's file.
    ASSERT_EQ(lchown((d / "userlink").c_str(), 1234, 1234), 0);
    ASSERT_EQ(symlink("userlink", (d / "viauser").c_str()), 0);   // root's link to another user's
    ASSERT_EQ(symlink("loop", (d / "loop").c_str()), 0);
    ASSERT_EQ(symlink("absent", (d / "dangling").c_str()), 0);

    // err is the errno expected on refusal. OpenNoLink refuses any link with ELOOP; OpenRootLink
    // follows root's own links, chains included, while a link of another user anywhere in the
    // chain, or a loop, gives ELOOP. A hard-linked file gives EMLINK, a FIFO EINVAL and a
    // directory EISDIR; a dangling link gives ENOENT when reading, but ELOOP under OpenNoLink with
    // O_CREAT.
    const struct {
        const char *name;
        int linkRule;
        int flags;
        int err;   // 0: opened
    } cases[] = {
        {"file", OpenNoLink, O_RDONLY, 0},
        {"missing", OpenNoLink, O_RDONLY, ENOENT},
        {"created", OpenNoLink, O_RDWR | O_CREAT, 0},
        {"hard", OpenRootLink, O_RDONLY, EMLINK},
        {"fifo", OpenRootLink, O_RDONLY, EINVAL},
        {"dir", OpenRootLink, O_RDONLY, EISDIR},
        {"rootlink", OpenNoLink, O_RDONLY, ELOOP},
        {"rootlink", OpenRootLink, O_RDONLY, 0},
        {"rootchain", OpenRootLink, O_RDONLY, 0},
        {"userlink", OpenRootLink, O_RDONLY, ELOOP},
        {"viauser", OpenRootLink, O_RDONLY, ELOOP},
        {"loop", OpenRootLink, O_RDONLY, ELOOP},
        {"dangling", OpenRootLink, O_RDONLY, ENOENT},
        {"dangling", OpenNoLink, O_RDWR | O_CREAT, ELOOP},
    };
    for (const auto &c : cases) {
        std::string what = std::string(c.name) + (c.linkRule == OpenRootLink ? ", root's links" : ", no links");
        struct stat st;
        errno = 0;
        int fd = QARNCFileOpenGuarded((d / c.name).c_str(), c.flags, 0600, c.linkRule, &st);
        if (c.err == 0) {
            EXPECT_GE(fd, 0) << what << ": " << strerror(errno);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << what;
            // An opened descriptor is non-blocking and close-on-exec, and st describes the regular
            // file reached.
            EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << what;
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << what;
            close(fd);
        } else {
            // A refusal gives -1, the reason in errno and OpenFailed in the error record.
            EXPECT_EQ(fd, -1) << what;
            EXPECT_EQ(errno, c.err) << what << ": " << strerror(errno);
            EXPECT_EQ(QARNCErrGet(), VelmErrOpenFailed) << what;
        }
    }
    // absent is the dangling link's target, which the O_CREAT row must not have created.
    EXPECT_EQ(fileSize(d / "absent"), -1);   // nothing created through a link
}

}  // namespace
