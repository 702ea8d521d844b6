/*
 * Lists the cached disks of the internal, expansion-unit, cache and system containers. It drops
 * system-slot SATA-DOMs and system-slot disks whose form factor cannot be read. For the SSD type
 * it then keeps only bundle SSDs, and for the own type only own-brand disks. Any other type keeps
 * the rest. *list is set only when the final list is nonempty; otherwise the list is freed and 0
 * is returned.
 */
#include "disk/disk_info.h"
#include "drive_bundle.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMDriveBundleDiskEnum(DiskList **list, int type)
{
    if (list == nullptr) {
        QARNC_LOG(LOG_ERR, "Invalid input arguments");
        return -1;
    }
    const int mask = DiskContainerInternal | DiskContainerEBox | DiskContainerCache | DiskContainerSystem;
    DiskEnumFilter filter{&mask};
    DiskList *disks = nullptr;
    int count = VELMDiskInfoEnumCached(&filter, &disks);
    if (count < 0) {
        QARNC_LOG(LOG_ERR, "Failed to enum all disk");
        VELMDiskListFree(disks);
        return count;
    }
    if (count == 0) {
        VELMDiskListFree(disks);
        return 0;
    }
    count = VELMDiskListFilter(&disks, VELMDriveBundleSataDomFilter);
    if (count > 0 && type == DriveBundleEnumSSD) {
        count = VELMDiskListFilter(&disks, VELMDriveBundleSSDFilter);
    } else if (count > 0 && type == DriveBundleEnumOwn) {
        count = VELMDiskListFilter(&disks, VELMDriveBundleOwnDiskFilter);
    }
    if (count <= 0 || disks == nullptr) {
        VELMDiskListFree(disks);
        return 0;
    }
    *list = disks;
    return count;
}
