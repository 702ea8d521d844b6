/*
 * Lists the disks under a device in a new list that the caller frees. With multipath support this
 * is VELMDiskDmSlaveEnum's list; otherwise it is a single entry holding the device's own name.
 */
#include "dev.h"
#include "disk_dm.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMDiskDmSlaveListGet(const char *szDevice, SzList **ppslDiskList)
{
    if (szDevice == nullptr || ppslDiskList == nullptr) {
        QARNC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n",
                  szDevice == nullptr ? "(((void *)0) != szDevice)" : "(NULL != ppslDiskList)", 0);
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (QARNCSupportMultipath()) {
        return VELMDiskDmSlaveEnum(szDevice, ppslDiskList);
    }
    char name[4096];
    if (VELMDevNameGet(szDevice, name, sizeof(name)) != 0) {
        QARNC_LOG(LOG_ERR, "Can't get the device name %s", szDevice);
        return -1;
    }
    SzList *list = QARNCSzListAlloc(1024);
    if (list == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to alloc disk list");
        QARNC_ERR(VelmErrOutOfMemory);
        return -1;
    }
    // When the push fails, the list is freed and *ppslDiskList is left unchanged.
    if (QARNCSzListPush(&list, name) < 0) {
        QARNCSzListFree(list);
        return -1;
    }
    *ppslDiskList = list;
    return 0;
}
