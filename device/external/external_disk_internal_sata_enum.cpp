#include "velm.h"

#include <syslog.h>

int VELMExternalDiskInternalSataEnum(SzList **list)
{
    if (list == nullptr || *list == nullptr) {
        syslog(LOG_ERR, "%s:%d device name list can not be NULL", __FILE_NAME__, __LINE__);
        return -1;
    }
    SzList *found = QARNCSzListAlloc(512);
    if (found == nullptr || VELMExternalDiskPortEnum(DiskPortInternal, &found) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to enumerate the internal disks", __FILE_NAME__, __LINE__);
        QARNCSzListFree(found);
        return -1;
    }
    for (int i = 0; i < found->nItem; ++i) {
        const char *name = QARNCSzListGet(found, i);
        if (name == nullptr || VELMSataDevIsM2Card(name) == 1 || VELMNVMeCheckSupportNVMeSSD(name) == 1) {
            continue;
        }
        if (QARNCSzListPush(list, name) < 0) {
            QARNCSzListFree(found);
            return -1;
        }
    }
    QARNCSzListFree(found);
    return 0;
}
