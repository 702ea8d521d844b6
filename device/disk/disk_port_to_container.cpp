/*
 * Maps a disk port type to a container type; USB, removable and eMMC ports all map to the USB
 * container.
 */
#include "disk_info.h"
#include "external/external.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMDiskPortToContainer(int portType, int *container)
{
    int value = 0;
    switch (portType) {
    case DiskPortInternal:
        value = DiskContainerInternal;
        break;
    case DiskPortEsata:
        value = DiskContainerEsata;
        break;
    case DiskPortEBox:
        value = DiskContainerEBox;
        break;
    case DiskPortUsb:
    case DiskPortRemovable:
    case DiskPortEmmc:
        value = DiskContainerUsb;
        break;
    case DiskPortCache:
        value = DiskContainerCache;
        break;
    case DiskPortSystem:
        value = DiskContainerSystem;
        break;
    default:
        QARNC_LOG(LOG_DEBUG, "Unknown diskType");
        return -1;
    }
    // An unknown port fails before this check is reached, and a null output fails only for a known
    // port; either way the result is -1 and nothing is written.
    if (container == nullptr) {
        return -1;
    }
    *container = value;
    return 0;
}
