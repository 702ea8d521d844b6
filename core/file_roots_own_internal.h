// The one rule by which a root-run program tells its own entry at a fixed
// name in a world-writable directory from one that another user put there.
#pragma once

#include <sys/stat.h>

// Root's own entry of the wanted kind (S_IFREG or S_IFDIR): owned by root,
// writable by nobody else, not a link, and (for a file) sharing its inode
// with no other name.
inline bool qarncIsRootsOwn(const struct stat &st, mode_t kind)
{
    if ((st.st_mode & S_IFMT) != kind || st.st_uid != 0) {
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return false;
    }
    return kind != S_IFREG || st.st_nlink == 1;
}
