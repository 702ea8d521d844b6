#include "disk_info.h"
#include "partition_name_internal.h"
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
    int number = -1;
    if (VELMPartitionNameScan(dev, disk, size, &number) == EOF) {
        return -1;
    }
    if (strcmp(disk, dev) == 0) {
        return 0;
    }
    return number;
}
