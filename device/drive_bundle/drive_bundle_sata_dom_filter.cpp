#include "disk/disk_info.h"
#include "drive_bundle.h"

// A SATA-DOM in the system slot, and a system-slot disk whose form factor
// cannot be told, is never listed.
int VELMDriveBundleSataDomFilter(const DiskList *node)
{
    if (node == nullptr || node->info == nullptr) {
        return 1;
    }
    int answer = VELMDriveBundleIsSataDom(node->info->path);
    return (answer == 0 || answer == 1) ? 1 : 0;
}
