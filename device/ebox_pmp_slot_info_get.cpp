#include "slot_internal.h"

#include <cstring>
#include <syslog.h>

int VELMEBoxPmpSlotInfoGet(const char *model, int bay, const char *property, int *value)
{
    if (model == nullptr || property == nullptr || value == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad paramter", __FILE_NAME__, __LINE__);
        return -1;
    }
    FdtTree tree;
    if (!tree.Load()) {
        syslog(LOG_ERR, "%s:%d fail to read %s", __FILE_NAME__, __LINE__, VELM_MODEL_DTB_PATH);
        return -1;
    }
    for (int node = tree.First(0); node >= 0; node = tree.Next(node)) {
        char name[32];
        if (VELMFdtNameGet(name, sizeof(name), tree.Blob(), node) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
            continue;
        }
        if (strcmp(name, model) != 0) {
            continue;
        }
        for (int slot = tree.First(node); slot >= 0; slot = tree.Next(slot)) {
            char slotName[32];
            if (VELMFdtNameGet(slotName, sizeof(slotName), tree.Blob(), slot) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
                continue;
            }
            if (!FdtNameIsKind(slotName, "pmp_slot")) {
                continue;
            }
            int number;
            if (VELMFdtSlotNumGet(&number, slotName) != 0) {
                return -1;
            }
            if (number != bay) {
                continue;
            }
            for (int sub = tree.First(slot); sub >= 0; sub = tree.Next(sub)) {
                char subName[32];
                if (VELMFdtNameGet(subName, sizeof(subName), tree.Blob(), sub) != 0) {
                    syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
                    continue;
                }
                if (strcmp(subName, "libata") != 0) {
                    continue;
                }
                if (VELMFdtPropertyU32Get(value, 0, tree.Blob(), sub, property) != 0) {
                    syslog(LOG_ERR, "%s:%d fail to get %s property", __FILE_NAME__, __LINE__, property);
                    return -1;
                }
                return 0;
            }
        }
    }
    return -1;
}
