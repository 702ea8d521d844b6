// The listing of a directory descriptor that the caller hands over, for the
// walks that go down and up a tree with as few descriptors as they can, and
// the one name of an entry that the tree functions take.
#pragma once

#include "qarnc_fd.h"

#include <cstring>
#include <dirent.h>

// A listing that owns fd (closedir closes it); nullptr with errno when fd
// cannot be listed, fd closed then too, so that no descriptor of the walk
// stays behind on any path.
inline DIR *qarncListingTaking(QARNCFd fd)
{
    return QARNCFdListing(fd);
}

// The name of one entry of a directory: not empty, no '/', neither "." nor
// "..", so that a tree function acts on that entry and nothing around it.
inline bool qarncIsEntryName(const char *name)
{
    return name != nullptr && name[0] != '\0' && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 &&
           strcmp(name, "..") != 0;
}
