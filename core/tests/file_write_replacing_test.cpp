#include "qarnc.h"
#include "child_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testutil::TempDir;

// The folder's descriptor for the calls, closed at the end of the test.
class OpenFolder {
public:
    explicit OpenFolder(const TempDir &d) : fd_(open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~OpenFolder()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    OpenFolder(const OpenFolder &) = delete;
    OpenFolder &operator=(const OpenFolder &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

const std::string kNewText("new\0text\n", 9);

using ReplacingWriter = int (*)(int, const char *, const void *, size_t, mode_t);

int writeNewText(int dirFd, const char *name, mode_t mode, ReplacingWriter writer = QARNCFileWriteReplacingAt)
{
    return writer(dirFd, name, kNewText.data(), kNewText.size(), mode);
}

// The writer whose temporary is named on the disk before it is written
// fails as the other one does, and leaves no temporary either.
const struct {
    const char *what;
    ReplacingWriter writer;
} kReplacingWriters[] = {
    {"replacing", QARNCFileWriteReplacingAt},
    {"replacing, named first", QARNCFileWriteReplacingNamedFirstAt},
};

TEST(FileWriteReplacingAt, NewFileOfTheGivenModeWhateverTheUmask)
{
    TempDir d;
    OpenFolder folder(d);
    ASSERT_GE(folder.fd(), 0);
    const mode_t mask = umask(077);
    EXPECT_EQ(writeNewText(folder.fd(), "fixed", 0644), 0);
    EXPECT_EQ(QARNCFileWriteReplacingAt(folder.fd(), "empty", nullptr, 0, 0600), 0);
    umask(mask);

    struct stat st{};
    ASSERT_EQ(lstat((d / "fixed").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(testutil::slurp(d / "fixed"), kNewText);
    ASSERT_EQ(lstat((d / "empty").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(d.names(), (std::set<std::string>{"empty", "fixed"})) << "no temporary stays";
}

// The old file loses the name and keeps its content: a second link to it
// still reads the old text.
TEST(FileWriteReplacingAt, ReplacesAFileWithoutWritingIntoIt)
{
    TempDir d;
    OpenFolder folder(d);
    testutil::spit(d / "fixed", "old content");
    ASSERT_EQ(link((d / "fixed").c_str(), (d / "kept").c_str()), 0);
    struct stat before{};
    ASSERT_EQ(lstat((d / "fixed").c_str(), &before), 0);

    EXPECT_EQ(writeNewText(folder.fd(), "fixed", 0640), 0);

    struct stat after{};
    ASSERT_EQ(lstat((d / "fixed").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(testutil::slurp(d / "fixed"), kNewText);
    EXPECT_EQ(testutil::slurp(d / "kept"), "old content");
    EXPECT_EQ(d.names(), (std::set<std::string>{"fixed", "kept"}));
}

// A link at the name is replaced; what it points at is neither written nor
// made.
TEST(FileWriteReplacingAt, ReplacesALinkWithoutFollowingIt)
{
    TempDir d;
    OpenFolder folder(d);
    testutil::spit(d / "victim", "precious");
    ASSERT_EQ(symlink((d / "victim").c_str(), (d / "fixed").c_str()), 0);
    ASSERT_EQ(symlink("missing", (d / "dangling").c_str()), 0);

    EXPECT_EQ(writeNewText(folder.fd(), "fixed", 0644), 0);
    EXPECT_EQ(writeNewText(folder.fd(), "dangling", 0644), 0);

    for (const char *name : {"fixed", "dangling"}) {
        struct stat st{};
        ASSERT_EQ(lstat((d / name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(testutil::slurp(d / name), kNewText) << name;
    }
    EXPECT_EQ(testutil::slurp(d / "victim"), "precious");
    EXPECT_EQ(d.names(), (std::set<std::string>{"dangling", "fixed", "victim"}));
}

// A write cut short (here by the file size limit) leaves the old file at
// the name and no temporary beside it, with the write's own errno.
TEST(FileWriteReplacingAt, FailedWriteLeavesTheOldFileAndNoTemporary)
{
    for (const auto &w : kReplacingWriters) {
        SCOPED_TRACE(w.what);
        TempDir d;
        OpenFolder folder(d);
        testutil::spit(d / "fixed", "old content");
        EXPECT_EQ(testutil::inChild([&] {
                      signal(SIGXFSZ, SIG_IGN);
                      struct rlimit small = {4, 4};
                      if (setrlimit(RLIMIT_FSIZE, &small) != 0) {
                          return 2;
                      }
                      errno = 0;
                      int rc = writeNewText(folder.fd(), "fixed", 0644, w.writer);
                      if (rc != -1 || errno != EFBIG) {
                          return 3;
                      }
                      return QARNCErrGet() == VelmErrWriteFailed ? 0 : 4;
                  }),
                  0);
        EXPECT_EQ(testutil::slurp(d / "fixed"), "old content");
        EXPECT_EQ(d.names(), std::set<std::string>{"fixed"});
    }
}

// A rename that fails (a directory holds the name) leaves that entry as it
// was and removes the temporary.
TEST(FileWriteReplacingAt, FailedRenameLeavesWhatStoodAtTheName)
{
    for (const auto &w : kReplacingWriters) {
        SCOPED_TRACE(w.what);
        TempDir d;
        OpenFolder folder(d);
        ASSERT_EQ(mkdir((d / "fixed").c_str(), 0755), 0);
        testutil::spit(d / "fixed/inside", "kept");

        errno = 0;
        EXPECT_EQ(writeNewText(folder.fd(), "fixed", 0644, w.writer), -1);
        EXPECT_EQ(errno, EISDIR);
        EXPECT_EQ(QARNCErrGet(), VelmErrRenameFailed);
        EXPECT_EQ(testutil::slurp(d / "fixed/inside"), "kept");
        EXPECT_EQ(d.names(), std::set<std::string>{"fixed"});
    }
}

TEST(FileWriteReplacingAt, RefusesWhatIsNoPlainNameInAnOpenFolder)
{
    TempDir d;
    OpenFolder folder(d);
    testutil::spit(d / "file", "x");
    ASSERT_EQ(mkdir((d / "sub").c_str(), 0755), 0);

    const struct {
        const char *what;
        int dirFd;
        const char *name;
        const void *data;
        size_t size;
        int err;
        int code;
    } cases[] = {
        {"no folder", -1, "fixed", "x", 1, EBADF, VelmErrBadParameter},
        {"no name", folder.fd(), nullptr, "x", 1, EINVAL, VelmErrBadParameter},
        {"empty name", folder.fd(), "", "x", 1, EINVAL, VelmErrBadParameter},
        {"a path", folder.fd(), "sub/fixed", "x", 1, EINVAL, VelmErrBadParameter},
        {"no data", folder.fd(), "fixed", nullptr, 1, EINVAL, VelmErrBadParameter},
    };
    for (const auto &c : cases) {
        QARNCErrSet(0, nullptr, 0);
        errno = 0;
        EXPECT_EQ(QARNCFileWriteReplacingAt(c.dirFd, c.name, c.data, c.size, 0644), -1) << c.what;
        EXPECT_EQ(errno, c.err) << c.what;
        EXPECT_EQ(QARNCErrGet(), c.code) << c.what;
    }

    // A descriptor of a file is no folder to create in.
    int file = open((d / "file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    errno = 0;
    EXPECT_EQ(writeNewText(file, "fixed", 0644), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(QARNCErrGet(), VelmErrOpenFailed);
    close(file);
    EXPECT_EQ(d.names(), (std::set<std::string>{"file", "sub"}));
}

}  // namespace
