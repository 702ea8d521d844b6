/*
 * Tells whether the disk's configured action mask has the SCT_OFF bit. The action list fetched
 * with the mask is freed unread, and a failed lookup counts as not off.
 */
#include "disk_action.h"
#include "disk_temperature.h"
#include "qarnc_err.h"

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
        QARNC_LOG(LOG_ERR, "Failed to get disk configure action.");
        return 0;
    }
    VELMDiskActionListFree(&list);
    return (mask >> VELM_DISK_ACTION_SCT_OFF) & 1U ? 1 : 0;
}
