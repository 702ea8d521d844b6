// The listing of a directory descriptor that the caller hands over, for the
// walks that go down and up a tree with as few descriptors as they can.
#pragma once

#include <cerrno>
#include <dirent.h>
#include <unistd.h>

// A listing that owns fd (closedir closes it); nullptr with errno when fd
// cannot be listed, fd closed then too, so that no descriptor of the walk
// stays behind on any path.
inline DIR *qarncListingTaking(int fd)
{
    DIR *d = fdopendir(fd);
    if (d == nullptr) {
        int e = errno;
        close(fd);
        errno = e;
    }
    return d;
}
