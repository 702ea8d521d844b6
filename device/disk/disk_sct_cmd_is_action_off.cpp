#include "velm.h"

#include <cstdlib>
#include <syslog.h>

int VELMDiskSctCmdIsActionOff(const char *disk)
{
    if (disk == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    unsigned mask = 0;
    DiskActionList *list = nullptr;
    if (VELMDiskConfigDiskActionGet(disk, &mask, &list) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get disk configure action.", __FILE_NAME__, __LINE__);
        return 0;
    }
    while (list != nullptr) {
        DiskActionList *next = list->next;
        free(list);
        list = next;
    }
    return (mask >> VELM_DISK_ACTION_SCT_OFF) & 1U ? 1 : 0;
}
