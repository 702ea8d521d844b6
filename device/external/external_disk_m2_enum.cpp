#include "external.h"
#include "m2.h"
#include "nvme.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"

#include <cstring>
#include <syslog.h>

// Only the names found here are pruned: the caller's own items (a bay disk,
// a U.2 device) stay in the list.
int VELMExternalDiskM2Enum(SzList **list)
{
    if (list == nullptr || *list == nullptr) {
        QARNC_LOG(LOG_ERR, "device name list can not be NULL");
        return -1;
    }
    SzList *patterns = QARNCSzListAlloc(512);
    if (patterns == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to allocate list.");
        return -1;
    }
    bool made = true;
    if (!QARNCSupportBlockM2Sata()) {
        made = QARNCSzListPush(&patterns, "/sys/block/sata*") >= 0;
    }
    if (made && QARNCSupportNvme()) {
        made = QARNCSzListPush(&patterns, "/sys/block/nvme*n*") >= 0;
    }
    if (!made) {
        QARNC_LOG(LOG_ERR, "Failed to allocate list.");
        QARNCSzListFree(patterns);
        return -1;
    }
    int before = (*list)->nItem;
    int rc = VELMDiskPathGlobAndPortCheck(patterns, nullptr, 0, list);
    QARNCSzListFree(patterns);
    if (rc < 0) {
        QARNC_LOG(LOG_ERR, "VELMDiskPathGlobAndPortCheck fail!");
        return -1;
    }
    for (int i = (*list)->nItem - 1; i >= before; --i) {
        const char *name = QARNCSzListGet(*list, i);
        if (name == nullptr) {
            continue;
        }
        bool drop = false;
        if (strstr(name, "sata") != nullptr) {
            drop = VELMSataDevIsM2Card(name) != 1;
        } else if (strstr(name, "nvme") != nullptr) {
            drop = VELMNVMeDevIsU2Slot(name) == 1;
        }
        if (drop) {
            QARNCSzListRemove(*list, i);
        }
    }
    QARNCSzListSort(*list, SzListSorted);
    return 0;
}
