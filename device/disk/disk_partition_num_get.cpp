#include "disk_info.h"
#include "qarnc_err.h"

#include <cstdio>
#include <cstring>

int VELMDiskPartitionNumGet(const char *dev, char *disk, int size)
{
    // The scan's field width is size - 1; a width of 0 would mean no limit.
    if (dev == nullptr || disk == nullptr || size < 2) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    char format[32];
    snprintf(format, sizeof(format), "%%%d[^p]p%%d", size - 1);
    memset(disk, 0, static_cast<size_t>(size));
    int number = -1;
    // The width is the caller's buffer size, so the format is built here and
    // is no literal; it takes exactly the two arguments given.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int scanned = sscanf(dev, format, disk, &number);
#pragma GCC diagnostic pop
    if (scanned == EOF) {
        return -1;
    }
    if (strcmp(disk, dev) == 0) {
        return 0;
    }
    return number;
}
