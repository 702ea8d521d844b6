/*
 * Copies a partition path into disk. When the last 'p' in the copy is followed by a digit, the
 * copy is cut there, leaving the whole-disk path.
 */
#include "disk_info.h"
#include "qarnc_err.h"

#include <cctype>
#include <cstring>
#include <syslog.h>

int VELMDiskPartitionNumRemove(const char *part, char *disk, int size)
{
    if (disk == nullptr || size <= 0 || part == nullptr) {
        QARNC_LOG(LOG_DEBUG, "Bad parameters");
        return -1;
    }
    if (static_cast<size_t>(size) < strlen(part) + 1) {
        QARNC_LOG(LOG_ERR, "buffer size of szDiskPath should be longer than string length of szPartPath");
        return -1;
    }
    memcpy(disk, part, strlen(part) + 1);
    char *p = strrchr(disk, 'p');
    // "/dev/sata1p2" becomes "/dev/sata1"; a path whose last 'p' is not followed by a digit is
    // returned whole.
    if (p != nullptr && p[1] != '\0' && isdigit(static_cast<unsigned char>(p[1]))) {
        *p = '\0';
    }
    return 0;
}
