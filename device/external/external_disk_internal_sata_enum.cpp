/*
 * Lists the internal-port disks that are neither M.2 cards nor NVMe SSDs, appending their names to
 * the caller's list in enumeration order without sorting it.
 */
#include "external.h"
#include "m2.h"
#include "nvme.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMExternalDiskInternalSataEnum(SzList **list)
{
    if (list == nullptr || *list == nullptr) {
        QARNC_LOG(LOG_ERR, "device name list can not be NULL");
        return -1;
    }
    // The scratch list is freed on every exit; names already pushed stay in *list when a later
    // push fails.
    SzList *found = QARNCSzListAlloc(512);
    if (found == nullptr || VELMExternalDiskPortEnum(DiskPortInternal, &found) != 0) {
        QARNC_LOG(LOG_ERR, "Fail to enumerate the internal disks");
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
