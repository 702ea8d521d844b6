/*
 * Tests for UPDTFileWriteLocked. It overwrites a file from offset zero without truncating it. It
 * reports UPDTWriteLockBusy while another process holds an exclusive flock, whatever the last
 * argument. It refuses symlinks, dangling links, hard links, FIFOs and device nodes with
 * UPDTWriteOpenFailed, leaving their targets untouched.
 */
#include "updt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Creates a unique directory under /tmp and removes it with everything inside when destroyed;
// throws if the directory cannot be made.
class TempDir {
public:
    TempDir()
    {
        // mkdtemp rewrites the six X's in place, so the template must be a writable array.
        char tmpl[] = "/tmp/updt_util.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = tmpl;
    }
    ~TempDir()
    {
        std::string cmd = "rm -rf '" + path_ + "'";
        (void)system(cmd.c_str());
    }
    std::string file(const char *name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Reads the whole file as raw bytes; a missing file yields an empty string.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST(FileWriteLocked, RewritesFromTheStartWithoutTruncating)
{
    TempDir dir;
    std::string path = dir.file("progress");
    // Created on the first write.
    EXPECT_EQ(UPDTFileWriteLocked(path.c_str(), "P:100:      ", 1), UPDTWriteOk);
    EXPECT_EQ(slurp(path), "P:100:      ");
    EXPECT_EQ(UPDTFileWriteLocked(path.c_str(), "C:0:      ", 0), UPDTWriteOk);
    // The ten-byte text covers only the first ten of twelve bytes, so the old last two blanks
    // remain and the length stays 12.
    EXPECT_EQ(slurp(path), "C:0:        ");
}

TEST(FileWriteLocked, BusyLockGivesMinusTwoAndKeepsTheText)
{
    TempDir dir;
    std::string path = dir.file("progress");
    spit(path, "A:5:      ");

    // The child writes one byte to the pipe once it holds the lock, so the parent never tests
    // before the lock exists.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) {
            _exit(1);
        }
        (void)!write(ready[1], "x", 1);
        // The child sleeps holding the lock until SIGKILL; its death releases the flock.
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);

    EXPECT_EQ(UPDTFileWriteLocked(path.c_str(), "P:9:      ", 1), UPDTWriteLockBusy);
    EXPECT_EQ(UPDTFileWriteLocked(path.c_str(), "P:9:      ", 0), UPDTWriteLockBusy);
    EXPECT_EQ(slurp(path), "A:5:      ");

    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    // With the holder gone, the same call now succeeds.
    EXPECT_EQ(UPDTFileWriteLocked(path.c_str(), "P:9:      ", 0), UPDTWriteOk);
}

TEST(FileWriteLocked, DoesNotFollowAPlantedLink)
{
    TempDir dir;
    std::string victim = dir.file("victim");
    std::string link = dir.file("progress");
    spit(victim, "precious");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);

    EXPECT_EQ(UPDTFileWriteLocked(link.c_str(), "A:-21:      ", 1), UPDTWriteOpenFailed);
    EXPECT_EQ(slurp(victim), "precious");

    std::string dangling = dir.file("dangling");
    // The link points at a name that does not exist yet, so following it would create that file.
    ASSERT_EQ(symlink(dir.file("created").c_str(), dangling.c_str()), 0);
    EXPECT_EQ(UPDTFileWriteLocked(dangling.c_str(), "A:-21:      ", 1), UPDTWriteOpenFailed);
    EXPECT_NE(access(dir.file("created").c_str(), F_OK), 0);
}

// A hard link (to a root file elsewhere), a FIFO that blocks a plain open
// for ever, and a device are never written; the call returns at once.
TEST(FileWriteLocked, WritesOnlyARegularFileWithOneLink)
{
    struct Case {
        const char *what;
        int (*plant)(const char *victim, const char *at);
    } cases[] = {
        {"hard link", [](const char *victim, const char *at) { return link(victim, at); }},
        {"FIFO", [](const char *, const char *at) { return mkfifo(at, 0666); }},
        {"device node",
         [](const char *, const char *at) { return mknod(at, S_IFCHR | 0666, makedev(1, 3)); }},
    };
    for (const auto &c : cases) {
        TempDir dir;
        std::string victim = dir.file("victim");
        std::string at = dir.file("progress");
        spit(victim, "precious");
        // A device node and a hard link to another file may need root.
        ASSERT_EQ(c.plant(victim.c_str(), at.c_str()), 0) << c.what << " (the tests run as root)";
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // If the open blocks on the FIFO, SIGALRM ends the child, WIFEXITED turns false, and
            // the test fails instead of hanging.
            alarm(5);
            _exit(UPDTFileWriteLocked(at.c_str(), "A:-21:      ", 1) == UPDTWriteOpenFailed ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": status " << status;
        EXPECT_EQ(slurp(victim), "precious") << c.what;
    }
}

}  // namespace
