// The listing of a directory descriptor that the caller hands over, for the
// walks that go down and up a tree with as few descriptors as they can.
#pragma once

#include "qarnc_fd.h"

#include <dirent.h>

// A listing that owns fd (closedir closes it); nullptr with errno when fd
// cannot be listed, fd closed then too, so that no descriptor of the walk
// stays behind on any path.
inline DIR *qarncListingTaking(QARNCFd fd)
{
    return QARNCFdListing(fd);
}
