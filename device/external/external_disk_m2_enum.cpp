/*
 * Appends the M.2 disks: SATA names that are M.2 cards and NVMe names outside U.2 slots, found
 * through glob patterns chosen by model support, then sorts the whole list.
 */
#include "external.h"
#include "external_internal.h"
#include "m2.h"
#include "nvme.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"

#include <cstring>
#include <syslog.h>

// Only the names found here are pruned: the caller's own items (a bay disk,
// a U.2 device) stay in the list.
int VELMExternalDiskM2Enum(SzList **list)
{
    if (list == nullptr || *list == nullptr) {
        QARNC_LOG(LOG_ERR, "device name list can not be NULL");
        return -1;
    }
    const char *patterns[2];
    int n = 0;
    // Models with block M.2 SATA support leave the sata pattern out, so n can be 0.
    if (!QARNCSupportBlockM2Sata()) {
        patterns[n++] = "/sys/block/sata*";
    }
    if (QARNCSupportNvme()) {
        patterns[n++] = "/sys/block/nvme*n*";
    }
    int before = (*list)->nItem;
    if (velm_external::DisksOfPatterns(patterns, n, nullptr, 0, list, "Failed to allocate list.", QARNC_HERE) != 0) {
        return -1;
    }
    // Walks only the newly appended items, from the end, so a removal never shifts an item not yet
    // checked.
    for (int i = (*list)->nItem - 1; i >= before; --i) {
        const char *name = QARNCSzListGet(*list, i);
        if (name == nullptr) {
            continue;
        }
        bool drop = false;
        if (strstr(name, "sata") != nullptr) {
            drop = VELMSataDevIsM2Card(name) != 1;
        } else if (strstr(name, "nvme") != nullptr) {
            drop = VELMNVMeDevIsU2Slot(name) == 1;
        }
        if (drop) {
            QARNCSzListRemove(*list, i);
        }
    }
    QARNCSzListSort(*list, SzListSorted);
    return 0;
}
