/*
 * Looks up a unit's Unique name in the compatible list taken from the device tree and returns its
 * position, where 0 is a match; it returns -1 for a NULL name, a failed allocation, a failed list
 * read or no match.
 */
#include "ebox/ebox_host_info.h"
#include "fdt_model.h"
#include "ebox/ebox_internal.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMEBoxIsCompatible(const char *unique)
{
    if (unique == nullptr) {
        QARNC_LOG(LOG_ERR, "%s(%d): Invalid arguments!", QARNC_SITE_ARGS);
        return -1;
    }
    SzList *list = QARNCSzListAlloc(32);
    if (list == nullptr) {
        QARNC_LOG(LOG_ERR, "%s(%d): Failed to allocate list, errno=0x%X", QARNC_SITE_ARGS, QARNCErrGet());
        return -1;
    }
    if (VELMFdtNodeList(&list) != 0) {
        QARNC_LOG(LOG_ERR, "%s(%d): Failed to get EBox Unit Compatible List", QARNC_SITE_ARGS);
        QARNCSzListFree(list);
        return -1;
    }
    int pos = QARNCSzListFind(list, unique);
    // Once allocated, the list is freed on every path before returning.
    QARNCSzListFree(list);
    return pos >= 0 ? pos : -1;
}
