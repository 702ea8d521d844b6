#include "velm.h"

#include <cstdlib>
#include <syslog.h>

void VELMDiskActionListFree(DiskActionList **list)
{
    if (list == nullptr) {
        syslog(LOG_ERR, "%s:%d ERROR: Invalid argument", __FILE_NAME__, __LINE__);
        return;
    }
    DiskActionList *node = *list;
    while (node != nullptr) {
        DiskActionList *next = node->next;
        free(node);
        node = next;
    }
    *list = nullptr;
}
