#include "velm.h"

#include <cstdlib>
#include <syslog.h>

int VELMDiskListPush(DiskList **list, DiskInfo *info)
{
    if (list == nullptr || info == nullptr) {
        return -1;
    }
    DiskList *node = static_cast<DiskList *>(calloc(1, sizeof(DiskList)));
    if (node == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate, errno=%m", __FILE_NAME__, __LINE__);
        return -1;
    }
    node->info = info;
    DiskList **tail = list;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = node;
    return 0;
}
