/*
 * Drops a node unless VELMDiskIsVelmorix answers 1 for its path. A failed check is logged and the
 * node is dropped, as is a node with no info.
 */
#include "disk/disk_info.h"
#include "disk/disk_model.h"
#include "drive_bundle.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMDriveBundleOwnDiskFilter(const DiskList *node)
{
    if (node == nullptr || node->info == nullptr) {
        return 1;
    }
    int answer = VELMDiskIsVelmorix(node->info->path);
    if (answer < 0) {
        QARNC_LOG(LOG_ERR, "Failed to check if %s is bundle drive", node->info->path);
    }
    return answer == 1 ? 0 : 1;
}
