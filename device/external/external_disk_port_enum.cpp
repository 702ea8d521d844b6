/*
 * Appends the disks of one port type, globbing the /sys/block names that kind of port can carry
 * and keeping only disks whose port check matches the type, then sorts the whole list.
 */
#include "external.h"
#include "external_internal.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMExternalDiskPortEnum(int portType, SzList **list)
{
    // An unknown type is refused here with the same message as a missing list.
    if (portType == DiskPortUnknown || list == nullptr || *list == nullptr) {
        QARNC_LOG(LOG_ERR, "device name list can not be NULL");
        return -1;
    }
    const char *patterns[2];
    int n = 0;
    switch (portType) {
    case DiskPortInternal:
    // Internal and cache disks can be NVMe or SATA; the type filter in the shared helper separates
    // them.
    case DiskPortCache:
        if (QARNCSupportNvme()) {
            patterns[n++] = "/sys/block/nvme*n*";
        }
        patterns[n++] = "/sys/block/sata*";
        break;
    case DiskPortEsata:
    case DiskPortEBox:
    case DiskPortSystem:
        patterns[n++] = "/sys/block/sata*";
        break;
    case DiskPortUsb:
        patterns[n++] = "/sys/block/usb*";
        break;
    case DiskPortBoot:
        patterns[n++] = "/sys/block/velmboot";
        break;
    case DiskPortIscsi:
        patterns[n++] = "/sys/block/iscsi*";
        break;
    default:
        QARNC_LOG(LOG_ERR, "disk port type doesn't exist");
        return -1;
    }
    const int types[1] = {portType};
    if (velm_external::DisksOfPatterns(patterns, n, types, 1, list, "Failed to allocate list.", QARNC_HERE) != 0) {
        return -1;
    }
    QARNCSzListSort(*list, SzListSorted);
    return 0;
}
