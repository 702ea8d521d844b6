#include "slot_internal.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

int PcieSlotMatch(const char *device, char *postfix, char *nodeName)
{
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
        if (!FdtNameIsKind(name, "pcie_slot")) {
            continue;
        }
        char root[4096];
        if (VELMFdtPropertyStrGet(root, sizeof(root), tree.Blob(), node, "pcie_root") != 0) {
            syslog(LOG_ERR, "%s:%d Fail to get fdt property of %s", __FILE_NAME__, __LINE__, "pcie_root");
            return 0;
        }
        size_t rootLen = strlen(root);
        if (strncmp(pciePath, root, rootLen) != 0) {
            continue;
        }
        if (postfix != nullptr) {
            // Behind the root comes one separator; a path that ends with
            // the root has nothing behind it.
            const char *rest = pciePath[rootLen] != '\0' ? pciePath + rootLen + 1 : "";
            snprintf(postfix, 4096, "%s", rest);
        }
        if (nodeName != nullptr) {
            memcpy(nodeName, name, sizeof(name));
        }
        return 1;
    }
    return 0;
}
