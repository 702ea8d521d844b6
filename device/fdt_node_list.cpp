/*
 * Appends the name of each node that FdtTree's First/Next walk from 0 yields to a caller's list.
 */
#include "fdt_model.h"
#include "slot_internal.h"

#include <syslog.h>

int VELMFdtNodeList(SzList **list)
{
    if (list == nullptr || *list == nullptr) {
        QARNC_LOG(LOG_ERR, "%s(%d): Invalid arguments!", QARNC_SITE_ARGS);
        return -1;
    }
    FdtTree tree;
    if (!tree.Load()) {
        QARNC_LOG(LOG_ERR, "%s(%d): Failed to read %s", QARNC_SITE_ARGS, VELM_MODEL_DTB_PATH);
        return -1;
    }
    for (int node = tree.First(0); node >= 0; node = tree.Next(node)) {
        char name[32];
        // A name too long for 32 bytes, or a failed push, is only logged; the walk goes on and 0
        // is still returned.
        if (VELMFdtNameGet(name, sizeof(name), tree.Blob(), node) != 0) {
            QARNC_LOG(LOG_ERR, "%s(%d): Failed to get fdt name.", QARNC_SITE_ARGS);
            continue;
        }
        if (QARNCSzListPush(list, name) < 0) {
            QARNC_LOG(LOG_ERR, "%s(%d): Failed to push node %s.", QARNC_SITE_ARGS, name);
        }
    }
    return 0;
}
