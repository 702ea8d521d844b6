/*
 * Frees every node of a disk action list and leaves the caller's head pointer NULL.
 */
#include "disk_action.h"
#include "qarnc_err.h"

#include <cstdlib>
#include <syslog.h>

void VELMDiskActionListFree(DiskActionList **list)
{
    if (list == nullptr) {
        QARNC_LOG(LOG_ERR, "ERROR: Invalid argument");
        return;
    }
    DiskActionList *node = *list;
    while (node != nullptr) {
        // next is read before the node is freed.
        DiskActionList *next = node->next;
        free(node);
        node = next;
    }
    *list = nullptr;
}
