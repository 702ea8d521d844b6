// The owning descriptor: it closes what it holds once, when it goes or
// takes another; a move hands the descriptor on, a release gives it up.
#include "qarnc.h"

#include <gtest/gtest.h>

#include <cerrno>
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

}  // namespace
