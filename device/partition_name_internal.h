// How a partition's name splits into its disk and its number, for the two
// functions that read it: the disk ends at the first "p" and the digits
// behind it are the partition, so a "p" inside a disk name (loop1) splits
// it there too.
#pragma once

#include <cstdio>
#include <cstring>

// The disk of name into disk (cleared first, at most size - 1 characters;
// size at least 2, a field width of 0 would mean no limit) and the number
// behind its "p" into *partition: sscanf's count, EOF for an empty name.
inline int VELMPartitionNameScan(const char *name, char *disk, int size, int *partition)
{
    char format[32];
    snprintf(format, sizeof(format), "%%%d[^p]p%%d", size - 1);
    memset(disk, 0, static_cast<size_t>(size));
    // The width is the caller's buffer size, so the format is built here and
    // is no literal; it takes exactly the two arguments given.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int scanned = sscanf(name, format, disk, partition);
#pragma GCC diagnostic pop
    return scanned;
}
