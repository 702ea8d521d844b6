#include "velm.h"

#include <syslog.h>

int VELMDriveBundleSSDFilter(const DiskList *node)
{
    if (node == nullptr || node->info == nullptr) {
        return 1;
    }
    int answer = VELMSsdBundleIsBundleSsd(node->info->path);
    if (answer < 0) {
        syslog(LOG_ERR, "%s:%d Failed to check if %s is bundle ssd", __FILE_NAME__, __LINE__, node->info->path);
    }
    return answer == 1 ? 0 : 1;
}
