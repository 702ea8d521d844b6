// The report files of the run (progress, message): each text is written at
// the start of root's own file under its lock, or into a new file at the
// name when the lock stays busy; never into or through what else is there.
#include "updt.h"

#include "core/tests/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testutil::slurp;
using testutil::spit;

TEST(FileWriteLocked, RewritesFromTheStartWithoutTruncating)
{
    testutil::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string path = dir / "progress";
    // Created on the first write.
    EXPECT_EQ(UPDTFileWriteLocked(path.c_str(), "P:100:      ", 1), UPDTWriteOk);
    EXPECT_EQ(slurp(path), "P:100:      ");
    EXPECT_EQ(UPDTFileWriteLocked(path.c_str(), "C:0:      ", 0), UPDTWriteOk);
    EXPECT_EQ(slurp(path), "C:0:        ");
}

// Any reader of the file can hold its lock: once the tries are spent the
// text goes into a new file of root's at the name, over the old content as
// a write in place leaves it; the holder keeps reading the old text.
TEST(FileWriteLocked, BusyLockStillGetsTheTextToTheName)
{
    for (int wait : {1, 0}) {
        testutil::TempDir dir;
        ASSERT_FALSE(dir.path().empty());
        std::string path = dir / "progress";
        spit(path, "A:55:      ");
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        int held = open(path.c_str(), O_RDONLY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        EXPECT_EQ(UPDTFileWriteLocked(path.c_str(), "R:0:      ", wait), UPDTWriteOk) << wait;
        EXPECT_EQ(slurp(path), "R:0:       ") << wait;
        char old[32] = {};
        EXPECT_EQ(pread(held, old, sizeof(old) - 1, 0), 11) << wait;
        EXPECT_STREQ(old, "A:55:      ") << wait;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << wait;
        EXPECT_EQ(st.st_uid, 0u) << wait;
        close(held);
        // The new file is written in place again once its lock is free.
        EXPECT_EQ(UPDTFileWriteLocked(path.c_str(), "P:9:      ", 0), UPDTWriteOk);
        EXPECT_EQ(slurp(path), "P:9:       ");
        EXPECT_EQ(dir.names().size(), 1u) << "no temporary file stays";
    }
}

// What another user, or chance, left at the name is never written into or
// through: a link, a hard link (to a root file elsewhere), a FIFO that
// blocks a plain open for ever, a device, a file of another user or one that
// others may write.  The name loses it and root's own file takes the text.
TEST(FileWriteLocked, OnlyRootsOwnFileIsWritten)
{
    struct Case {
        const char *what;
        int (*plant)(const char *victim, const char *at);
    } cases[] = {
        {"link", [](const char *victim, const char *at) { return symlink(victim, at); }},
        {"dangling link", [](const char *victim, const char *at) { return symlink((std::string(victim) + ".new").c_str(), at); }},
        {"hard link", [](const char *victim, const char *at) { return link(victim, at); }},
        {"FIFO", [](const char *, const char *at) { return mkfifo(at, 0666); }},
        {"device node", [](const char *, const char *at) { return mknod(at, S_IFCHR | 0666, makedev(1, 3)); }},
        {"user's file",
         [](const char *, const char *at) {
             spit(at, "A:5:      extra=1\n");
             return chmod(at, 0666) | chown(at, 1000, 1000);
         }},
        {"root's file writable by all",
         [](const char *, const char *at) {
             spit(at, "A:5:      extra=1\n");
             return chmod(at, 0666);
         }},
    };
    for (const auto &c : cases) {
        testutil::TempDir dir;
        ASSERT_FALSE(dir.path().empty());
        std::string victim = dir / "victim";
        std::string at = dir / "progress";
        spit(victim, "precious");
        ASSERT_EQ(c.plant(victim.c_str(), at.c_str()), 0) << c.what << " (the tests run as root)";
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(5);
            umask(077);
            _exit(UPDTFileWriteLocked(at.c_str(), "A:-21:      ", 1) == UPDTWriteOk ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": status " << status;
        EXPECT_EQ(slurp(victim), "precious") << c.what;
        EXPECT_NE(access((victim + ".new").c_str(), F_OK), 0) << c.what;
        struct stat st;
        ASSERT_EQ(lstat(at.c_str(), &st), 0) << c.what;
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 && (st.st_mode & 07777) == 0644)
            << c.what << ": mode " << std::oct << st.st_mode;
        EXPECT_EQ(slurp(at), "A:-21:      ") << c.what;
    }
}

}  // namespace
