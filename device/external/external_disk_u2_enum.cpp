/*
 * Appends the NVMe block devices that are either not NVMe SSDs or sit in U.2 slots, then sorts the
 * caller's whole list.
 */
#include "external.h"
#include "external_internal.h"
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
    // The scope guard frees the scratch list on every return below.
    QARNCScopeExit freeFound([&] { QARNCSzListFree(found); });
    const char *const patterns[] = {"/sys/block/nvme*n*"};
    // Models without NVMe support return -1 here with nothing logged and the list unchanged.
    if (!QARNCSupportNvme() || velm_external::DisksOfPatterns(patterns, 1, nullptr, 0, &found,
                                                              "unable to allocate pListPatterns", QARNC_HERE) != 0) {
        return -1;
    }
    for (int i = 0; i < found->nItem; ++i) {
        const char *name = QARNCSzListGet(found, i);
        if (name == nullptr) {
            continue;
        }
        // A push failure returns at once, leaving earlier names in *list.
        if (VELMNVMeCheckSupportNVMeSSD(name) != 1 || VELMNVMeDevIsU2Slot(name) == 1) {
            if (QARNCSzListPush(list, name) < 0) {
                return -1;
            }
        }
    }
    QARNCSzListSort(*list, SzListSorted);
    return 0;
}
