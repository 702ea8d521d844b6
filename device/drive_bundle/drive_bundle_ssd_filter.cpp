#include "disk/disk_info.h"
#include "drive_bundle.h"
#include "qarnc_err.h"

#include <syslog.h>

// Keeps a node only when VELMSsdBundleIsBundleSsd answers 1 for its path. A failed check is logged
// and the node is dropped.
int VELMDriveBundleSSDFilter(const DiskList *node)
{
    if (node == nullptr || node->info == nullptr) {
        return 1;
    }
    int answer = VELMSsdBundleIsBundleSsd(node->info->path);
    if (answer < 0) {
        QARNC_LOG(LOG_ERR, "Failed to check if %s is bundle ssd", node->info->path);
    }
    return answer == 1 ? 0 : 1;
}
