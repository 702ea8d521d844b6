#include "slot_internal.h"

#include <cstring>
#include <syslog.h>

int VELMEBoxUnitMaxDiskCountGet(const char *model, int *count)
{
    if (model == nullptr || count == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad paramter", __FILE_NAME__, __LINE__);
        return -1;
    }
    FdtTree tree;
    if (!tree.Load()) {
        syslog(LOG_ERR, "%s:%d fail to read %s", __FILE_NAME__, __LINE__, VELM_MODEL_DTB_PATH);
        return -1;
    }
    int bays = 0;
    for (int node = tree.First(0); node >= 0; node = tree.Next(node)) {
        char name[32];
        if (VELMFdtNameGet(name, sizeof(name), tree.Blob(), node) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
            continue;
        }
        if (strcmp(name, model) != 0) {
            continue;
        }
        for (int sub = tree.First(node); sub >= 0; sub = tree.Next(sub)) {
            char subName[32];
            if (VELMFdtNameGet(subName, sizeof(subName), tree.Blob(), sub) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
                continue;
            }
            if (FdtNameIsKind(subName, "pmp_slot")) {
                ++bays;
            }
        }
        break;
    }
    *count = bays;
    return 0;
}
