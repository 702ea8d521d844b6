#include "slot_internal.h"

#include <syslog.h>

int VELMFdtNodeList(SzList **list)
{
    if (list == nullptr || *list == nullptr) {
        syslog(LOG_ERR, "%s:%d %s(%d): Invalid arguments!", __FILE_NAME__, __LINE__, __FILE_NAME__, __LINE__);
        return -1;
    }
    FdtTree tree;
    if (!tree.Load()) {
        syslog(LOG_ERR, "%s:%d %s(%d): Failed to read %s", __FILE_NAME__, __LINE__, __FILE_NAME__, __LINE__,
               VELM_MODEL_DTB_PATH);
        return -1;
    }
    for (int node = tree.First(0); node >= 0; node = tree.Next(node)) {
        char name[32];
        if (VELMFdtNameGet(name, sizeof(name), tree.Blob(), node) != 0) {
            syslog(LOG_ERR, "%s:%d %s(%d): Failed to get fdt name.", __FILE_NAME__, __LINE__, __FILE_NAME__,
                   __LINE__);
            continue;
        }
        if (QARNCSzListPush(list, name) < 0) {
            syslog(LOG_ERR, "%s:%d %s(%d): Failed to push node %s.", __FILE_NAME__, __LINE__, __FILE_NAME__,
                   __LINE__, name);
        }
    }
    return 0;
}
