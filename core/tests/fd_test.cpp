// The owning descriptor: it closes what it holds once, when it goes or
// takes another; a move hands the descriptor on, a release gives it up.
// The scope holders: errno, a clean-up and the children's directory given
// back when the scope ends.
#include "qarnc.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

bool isOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

int openNull()
{
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
}

TEST(OwningFd, ClosesOnceWhenItGoes)
{
    int n = openNull();
    {
        QARNCFd a(n);
        QARNCFd b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), n);
        QARNCFd c;
        c = std::move(b);
        EXPECT_EQ(c.get(), n);
        EXPECT_TRUE(isOpen(n));
    }
    EXPECT_FALSE(isOpen(n)) << "closed when its last owner went";
    // The number comes back with the next open: none of the moved-from
    // owners closes it again.
    int again = openNull();
    EXPECT_EQ(again, n);
    {
        QARNCFd a(again);
        QARNCFd moved(std::move(a));
        int held = moved.release();
        EXPECT_EQ(held, again);
    }
    EXPECT_TRUE(isOpen(again)) << "released, not closed";
    close(again);
}

TEST(OwningFd, TakingAnotherClosesTheOldOneAndKeepsErrno)
{
    int first = openNull();
    int second = openNull();
    QARNCFd fd(first);
    errno = ENOSPC;
    fd.reset(second);
    EXPECT_EQ(errno, ENOSPC) << "the failure that came before the close";
    EXPECT_FALSE(isOpen(first));
    EXPECT_TRUE(isOpen(second));
    fd.reset(second);
    EXPECT_TRUE(isOpen(second)) << "taking the descriptor it holds closes nothing";
    EXPECT_EQ(fd.close(), 0);
    EXPECT_FALSE(isOpen(second));
    EXPECT_EQ(fd.close(), 0) << "nothing left to close";
    QARNCFd self(openNull());
    int held = self.get();
    QARNCFd &same = self;
    self = std::move(same);
    EXPECT_TRUE(isOpen(held)) << "a move onto itself keeps it";
}

// A stream or a listing that is made owns the descriptor; one that is not
// leaves it with the holder, errno the failure's.
TEST(OwningFd, HandsItsDescriptorToAStreamOrAListingThatIsMade)
{
    QARNCFd file(openNull());
    const int n = file.get();
    errno = 0;
    EXPECT_EQ(QARNCFdListing(file), nullptr) << "no folder";
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(file.get(), n) << "kept by the holder";
    FILE *stream = QARNCFdStream(file, "r");
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(file.valid()) << "the stream's now";
    EXPECT_EQ(fclose(stream), 0);
    EXPECT_FALSE(isOpen(n)) << "closed by fclose";

    QARNCFd dir(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int d = dir.get();
    ASSERT_GE(d, 0);
    errno = 0;
    EXPECT_EQ(QARNCFdStream(dir, "w"), nullptr) << "opened for reading only";
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(dir.get(), d);
    DIR *listing = QARNCFdListing(dir);
    ASSERT_NE(listing, nullptr);
    EXPECT_FALSE(dir.valid());
    EXPECT_EQ(closedir(listing), 0);
    EXPECT_FALSE(isOpen(d)) << "closed by closedir";

    QARNCFd none;
    errno = ENOSPC;
    EXPECT_EQ(QARNCFdStream(none, "r"), nullptr);
    EXPECT_EQ(QARNCFdListing(none), nullptr);
    EXPECT_EQ(errno, ENOSPC) << "the failure that left it without a descriptor";
}

TEST(ScopeHolders, GiveBackErrnoAndRunTheirCleanUpOnceWhenTheScopeEnds)
{
    errno = ENOSPC;
    {
        QARNCErrnoKeep keep;
        errno = ENOENT;
    }
    EXPECT_EQ(errno, ENOSPC);

    int runs = 0;
    {
        QARNCScopeExit undo([&] { ++runs; });
        EXPECT_EQ(runs, 0) << "not before the scope ends";
    }
    EXPECT_EQ(runs, 1);
    {
        QARNCScopeExit undo([&] { ++runs; });
        undo.dismiss();
    }
    EXPECT_EQ(runs, 1) << "dismissed: the caller keeps what it would undo";
}

TEST(ScopeHolders, TheChildrensDirectoryIsTheEarlierOneAgainWhenTheScopeEnds)
{
    const int before = QARNCProcChildDirSet(7);
    {
        QARNCProcChildDirScope outer(11);
        EXPECT_EQ(QARNCProcChildDirGet(), 11);
        {
            QARNCProcChildDirScope inner(-1);
            EXPECT_EQ(QARNCProcChildDirGet(), -1);
        }
        EXPECT_EQ(QARNCProcChildDirGet(), 11);
    }
    EXPECT_EQ(QARNCProcChildDirGet(), 7);
    QARNCProcChildDirSet(before);
}

}  // namespace
