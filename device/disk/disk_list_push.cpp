/*
 * Appends a record at the tail, walking from the head on each call. The list takes ownership of
 * info only when 0 is returned; on -1, info remains the caller's.
 */
#include "disk_info.h"
#include "qarnc_err.h"

#include <cstdlib>
#include <syslog.h>

int VELMDiskListPush(DiskList **list, DiskInfo *info)
{
    if (list == nullptr || info == nullptr) {
        return -1;
    }
    DiskList *node = static_cast<DiskList *>(calloc(1, sizeof(DiskList)));
    if (node == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to allocate, errno=%m");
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
