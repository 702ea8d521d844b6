/*
 * Answers for one mount point by handing a one-item list to FSInfoGetAll and taking its only slot.
 */
#include "fs.h"
#include "fs_internal.h"
#include "qarnc_err.h"

#include <cstdlib>
#include <syslog.h>

int VELMFSInfoGet(const char *mountPoint, FSInfo **info)
{
    if (mountPoint == nullptr || info == nullptr) {
        QARNC_LOG(LOG_ERR, "bad parameter");
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    SzList *list = QARNCSzListAlloc(0);
    if (list == nullptr) {
        return -1;
    }
    if (QARNCSzListPush(&list, mountPoint) < 0) {
        QARNCSzListFree(list);
        return -1;
    }
    FSInfo **slots = nullptr;
    int found = FSInfoGetAll(list, &slots);
    QARNCSzListFree(list);
    if (slots == nullptr) {
        QARNC_LOG(LOG_ERR, "FSInfoGetAll(): rgpFSInfo is NULL");
        return -1;
    }
    *info = slots[0];
    free(slots);
    return found;
}
