/*
 * Builds a DiskLocation for a device path. The port type picks the container, the partition number
 * comes from the name without "/dev/", and the slot and index come from a different helper for
 * eBox, M.2 SATA and the remaining devices. The result is built in a local and copied to *loc only
 * on success, so a failure leaves *loc untouched.
 */
#include "disk_info.h"
#include "ebox_port.h"
#include "external/external.h"
#include "m2.h"
#include "nvme.h"
#include "qarnc_err.h"

#include <cstring>
#include <syslog.h>

int VELMDiskPathParse(const char *dev, DiskLocation *loc)
{
    if (dev == nullptr || loc == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    DiskLocation local = {0, DiskContainerInternal, 0, 0, -1};
    int portType = VELMExternalDiskPortCheck(dev);
    if (portType == DiskPortUnknown) {
        QARNC_LOG(LOG_ERR, "bad paramters: unknown device, disk path: %s", dev);
        return -1;
    }
    // The partition scan and the eBox index lookup both get the name with any "/dev/" prefix
    // removed.
    const char *name = strncmp(dev, "/dev/", 5) == 0 ? dev + 5 : dev;
    char scratch[32];
    // scratch only receives the disk name, which is thrown away.
    local.partition = VELMDiskPartitionNumGet(name, scratch, sizeof(scratch));
    int container = local.container;
    // A port type that has no container keeps the internal default.
    if (VELMDiskPortToContainer(portType, &container) == 0) {
        local.container = container;
    }
    if (portType == DiskPortEBox) {
        int unit = -1;
        if (VELMEBoxIndexGet(name, &unit) < 0) {
            return -1;
        }
        local.containerIndex = unit;
        local.index = VELMDiskDevIndexGet(dev) + 1;
    } else if (VELMSataDevIsM2Card(dev) == 1) {
        if (VELMM2SataDevLocGet(dev, &local.slot, &local.index) < 0) {
            QARNC_LOG(LOG_ERR, "get disk index and slot fail");
            return -1;
        }
    } else if (VELMNVMeCheckSupportNVMeSSD(dev) == 0) {
        // A device for which the NVMe check returns 0 takes its index from VELMDiskDevIndexGet
        // plus one.
        local.index = VELMDiskDevIndexGet(dev) + 1;
    } else {
        char whole[4096];
        // The last branch strips the partition suffix first, because the NVMe location is looked
        // up for the whole disk.
        if (VELMDiskPartitionNumRemove(dev, whole, sizeof(whole)) < 0) {
            QARNC_LOG(LOG_ERR, "Fail to remove the partition number of %s", dev);
            return -1;
        }
        if (VELMNVMeDevLocGet(whole, &local.slot, &local.index) != 0) {
            QARNC_LOG(LOG_ERR, "Can't get the NVMe location of %s", whole);
            return -1;
        }
    }
    *loc = local;
    return 0;
}
