#include "external.h"
#include "nvme.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"
#include "qarnc_scope.h"

#include <syslog.h>

int VELMExternalDiskU2Enum(SzList **list)
{
    if (list == nullptr || *list == nullptr) {
        QARNC_LOG(LOG_ERR, "device name list can not be NULL");
        return -1;
    }
    SzList *found = QARNCSzListAlloc(512);
    if (found == nullptr) {
        QARNC_LOG(LOG_ERR, "unable to allocate pDisklList");
        return -1;
    }
    QARNCScopeExit freeFound([&] { QARNCSzListFree(found); });
    SzList *patterns = QARNCSzListAlloc(512);
    if (patterns == nullptr) {
        QARNC_LOG(LOG_ERR, "unable to allocate pListPatterns");
        return -1;
    }
    QARNCScopeExit freePatterns([&] { QARNCSzListFree(patterns); });
    if (!QARNCSupportNvme()) {
        return -1;
    }
    if (QARNCSzListPush(&patterns, "/sys/block/nvme*n*") < 0) {
        QARNC_LOG(LOG_ERR, "unable to allocate pListPatterns");
        return -1;
    }
    if (VELMDiskPathGlobAndPortCheck(patterns, nullptr, 0, &found) < 0) {
        QARNC_LOG(LOG_ERR, "VELMDiskPathGlobAndPortCheck fail!");
        return -1;
    }
    for (int i = 0; i < found->nItem; ++i) {
        const char *name = QARNCSzListGet(found, i);
        if (name == nullptr) {
            continue;
        }
        if (VELMNVMeCheckSupportNVMeSSD(name) != 1 || VELMNVMeDevIsU2Slot(name) == 1) {
            if (QARNCSzListPush(list, name) < 0) {
                return -1;
            }
        }
    }
    QARNCSzListSort(*list, SzListSorted);
    return 0;
}
