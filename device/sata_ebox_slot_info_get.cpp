#include "slot_internal.h"
#include "ebox/ebox_model_table.h"

#include <cstring>
#include <syslog.h>

namespace {

// The units whose disk bays the model device tree tells apart.
bool HasBaysInTree(const char *name)
{
    for (const EBox9705ModelRow &row : EBox9705ModelTable) {
        if (row.furtherChips && strcmp(name, row.name) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int VELMSataEBoxSlotInfoGet(const SataBlockInfo *info, const char *device, SataSlot *slot)
{
    if (info == nullptr || device == nullptr || slot == nullptr || info->isVelmPmp != 1) {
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
        if (!HasBaysInTree(name)) {
            continue;
        }
        char unique[4096];
        if (VELMBlockInfoUniqueGet(device, unique, sizeof(unique)) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to get unique.\n", __FILE_NAME__, __LINE__);
            return -1;
        }
        if (strcmp(name, unique) != 0) {
            continue;
        }
        for (int bay = tree.First(node); bay >= 0; bay = tree.Next(bay)) {
            char bayName[32];
            if (VELMFdtNameGet(bayName, sizeof(bayName), tree.Blob(), bay) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
                continue;
            }
            if (!FdtNameIsKind(bayName, "pmp_slot")) {
                continue;
            }
            for (int sub = tree.First(bay); sub >= 0; sub = tree.Next(sub)) {
                char subName[32];
                if (VELMFdtNameGet(subName, sizeof(subName), tree.Blob(), sub) != 0) {
                    syslog(LOG_ERR, "%s:%d Failed to get fdt name.\n", __FILE_NAME__, __LINE__);
                    continue;
                }
                if (strcmp(subName, "libata") != 0) {
                    continue;
                }
                int emid;
                if (VELMFdtPropertyU32Get(&emid, 0, tree.Blob(), sub, "EMID") != 0) {
                    syslog(LOG_ERR, "%s:%d fail to get EMID property", __FILE_NAME__, __LINE__);
                    continue;
                }
                if (emid != info->emid) {
                    continue;
                }
                int link;
                if (VELMFdtPropertyU32Get(&link, 0, tree.Blob(), sub, "pmp_link") != 0) {
                    syslog(LOG_ERR, "%s:%d fail to get pmp_link property", __FILE_NAME__, __LINE__);
                    continue;
                }
                if (link != info->pmpLink) {
                    continue;
                }
                int number;
                if (VELMFdtSlotNumGet(&number, bayName) != 0) {
                    syslog(LOG_ERR, "%s:%d Fail to get index of %s", __FILE_NAME__, __LINE__, bayName);
                    return -1;
                }
                slot->slotNumber = number;
                slot->kind = SataSlotEBoxBay;
                return 0;
            }
        }
    }
    return 0;
}
