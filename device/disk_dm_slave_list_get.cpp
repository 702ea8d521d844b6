#include "velm.h"

#include <syslog.h>

int VELMDiskDmSlaveListGet(const char *szDevice, SzList **ppslDiskList)
{
    if (szDevice == nullptr || ppslDiskList == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", __FILE_NAME__, __LINE__,
               szDevice == nullptr ? "(((void *)0) != szDevice)" : "(NULL != ppslDiskList)", 0);
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    if (QARNCSupportMultipath()) {
        return VELMDiskDmSlaveEnum(szDevice, ppslDiskList);
    }
    char name[4096];
    if (VELMDevNameGet(szDevice, name, sizeof(name)) != 0) {
        syslog(LOG_ERR, "%s:%d Can't get the device name %s", __FILE_NAME__, __LINE__, szDevice);
        return -1;
    }
    SzList *list = QARNCSzListAlloc(1024);
    if (list == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to alloc disk list", __FILE_NAME__, __LINE__);
        QARNC_ERR(VelmErrOutOfMemory);
        return -1;
    }
    if (QARNCSzListPush(&list, name) < 0) {
        QARNCSzListFree(list);
        return -1;
    }
    *ppslDiskList = list;
    return 0;
}
