/*
 * Lists the disks under a device in a new list that the caller frees. A device that is not a
 * device-mapper device gives a one-entry list holding its own name. A device-mapper device gives
 * the entries of /sys/block/<name>/slaves/ once that directory lists one or two. A missing slaves
 * directory fails at once, and every failure path frees the list.
 */
#include "dev.h"
#include "disk_dm.h"
#include "slot_internal.h"
#include "qarnc_file.h"

#include <cstdio>
#include <syslog.h>

// A device-mapper device's slaves may appear a little after the device:
// it is looked at 22 times with a pause of one second between two looks.
// Every look appends to the same list.
int VELMDiskDmSlaveEnum(const char *szDevice, SzList **ppslDiskList)
{
    if (szDevice == nullptr || ppslDiskList == nullptr) {
        QARNC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n",
                  szDevice == nullptr ? "(((void *)0) != szDevice)" : "(NULL != ppslDiskList)", 0);
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    SzList *list = QARNCSzListAlloc(1024);
    if (list == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to alloc disk list");
        return -1;
    }
    char name[4096];
    if (VELMDevNameGet(szDevice, name, sizeof(name)) != 0) {
        QARNC_LOG(LOG_ERR, "Can't get the device name %s", szDevice);
        QARNCSzListFree(list);
        return -1;
    }
    // Any answer other than 1, including the 0 given when the check itself fails, is treated as a
    // plain device.
    if (VELMDiskIsDmDevice(name) != 1) {
        if (QARNCSzListPush(&list, name) < 0) {
            QARNCSzListFree(list);
            return -1;
        }
        *ppslDiskList = list;
        return 0;
    }
    char slaves[4200];
    snprintf(slaves, sizeof(slaves), "/sys/block/%s/slaves/", name);
    enum { kLooks = 22 };
    for (int look = 1; look <= kLooks; ++look) {
        if (QARNCFileCheckDir(slaves) != 1) {
            QARNC_LOG(LOG_ERR, "slave path is not existed: %s", slaves);
            QARNCSzListFree(list);
            return -1;
        }
        int found = QARNCFileEnumDir(slaves, nullptr, &list, EnumDirs);
        // Only 1 or 2 entries end the wait; 0 entries, or more than 2, lead to a pause and another
        // look.
        if (found == 1 || found == 2) {
            *ppslDiskList = list;
            return 0;
        }
        // There is no pause after the last look, so 22 looks take 21 pauses before the call gives
        // up.
        if (look < kLooks) {
            DmSlaveWaitPause();
        }
    }
    // This point is reached only when none of the looks found one or two entries.
    QARNC_LOG(LOG_ERR, "Failed to opendir %s", slaves);
    QARNCSzListFree(list);
    return -1;
}
