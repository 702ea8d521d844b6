#include "slot_internal.h"

#include <cstring>
#include <syslog.h>

int VELMIsSystemSlot(const char *device)
{
    if (device == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad paramter", __FILE_NAME__, __LINE__);
        return 0;
    }
    char pciePath[4096];
    if (VELMBlockInfoGet("pciepath", pciePath, sizeof(pciePath), device) != 0) {
        return 0;
    }
    FdtTree tree;
    if (!tree.Load()) {
        syslog(LOG_ERR, "%s:%d fail to read %s", __FILE_NAME__, __LINE__, VELM_MODEL_DTB_PATH);
        return 0;
    }
    for (int node = tree.First(0); node >= 0; node = tree.Next(node)) {
        char name[32];
        if (VELMFdtNameGet(name, sizeof(name), tree.Blob(), node) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
            continue;
        }
        if (!FdtNameIsKind(name, "system_slot")) {
            continue;
        }
        for (int sub = tree.First(node); sub >= 0; sub = tree.Next(sub)) {
            char subName[32];
            if (VELMFdtNameGet(subName, sizeof(subName), tree.Blob(), sub) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
                continue;
            }
            if (strcmp(subName, "ahci") != 0) {
                continue;
            }
            char root[4096];
            if (VELMFdtPropertyStrGet(root, sizeof(root), tree.Blob(), sub, "pcie_root") != 0) {
                syslog(LOG_ERR, "%s:%d Fail to get fdt property of %s", __FILE_NAME__, __LINE__, "pcie_root");
                return 0;
            }
            if (strncmp(pciePath, root, strlen(root)) == 0) {
                return 1;
            }
        }
    }
    return 0;
}
