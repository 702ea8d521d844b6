#include "velm.h"

#include <cctype>
#include <cstring>
#include <syslog.h>

int VELMDiskPartitionNumRemove(const char *part, char *disk, int size)
{
    if (disk == nullptr || size <= 0 || part == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Bad parameters", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (static_cast<size_t>(size) < strlen(part) + 1) {
        syslog(LOG_ERR, "%s:%d buffer size of szDiskPath should be longer than string length of szPartPath",
               __FILE_NAME__, __LINE__);
        return -1;
    }
    memcpy(disk, part, strlen(part) + 1);
    char *p = strrchr(disk, 'p');
    if (p != nullptr && p[1] != '\0' && isdigit(static_cast<unsigned char>(p[1]))) {
        *p = '\0';
    }
    return 0;
}
