#include "velm.h"

#include <syslog.h>

int VELMExternalDiskU2Enum(SzList **list)
{
    if (list == nullptr || *list == nullptr) {
        syslog(LOG_ERR, "%s:%d device name list can not be NULL", __FILE_NAME__, __LINE__);
        return -1;
    }
    SzList *found = QARNCSzListAlloc(512);
    if (found == nullptr) {
        syslog(LOG_ERR, "%s:%d unable to allocate pDisklList", __FILE_NAME__, __LINE__);
        return -1;
    }
    SzList *patterns = QARNCSzListAlloc(512);
    if (patterns == nullptr) {
        syslog(LOG_ERR, "%s:%d unable to allocate pListPatterns", __FILE_NAME__, __LINE__);
        QARNCSzListFree(found);
        return -1;
    }
    int rc = -1;
    if (!QARNCSupportNvme()) {
        goto out;
    }
    if (QARNCSzListPush(&patterns, "/sys/block/nvme*n*") < 0) {
        syslog(LOG_ERR, "%s:%d unable to allocate pListPatterns", __FILE_NAME__, __LINE__);
        goto out;
    }
    if (VELMDiskPathGlobAndPortCheck(patterns, nullptr, 0, &found) < 0) {
        syslog(LOG_ERR, "%s:%d VELMDiskPathGlobAndPortCheck fail!", __FILE_NAME__, __LINE__);
        goto out;
    }
    for (int i = 0; i < found->nItem; ++i) {
        const char *name = QARNCSzListGet(found, i);
        if (name == nullptr) {
            continue;
        }
        if (VELMNVMeCheckSupportNVMeSSD(name) != 1 || VELMNVMeDevIsU2Slot(name) == 1) {
            if (QARNCSzListPush(list, name) < 0) {
                goto out;
            }
        }
    }
    QARNCSzListSort(*list, SzListSorted);
    rc = 0;
out:
    QARNCSzListFree(patterns);
    QARNCSzListFree(found);
    return rc;
}
