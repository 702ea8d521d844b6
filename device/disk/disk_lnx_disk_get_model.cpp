/*
 * Reads a disk's model. An NVMe controller's model comes through the NVMe layer, or from the cache
 * while a secure erase runs. Other disks use the first line of sysfs device/model, trimmed of
 * spaces.
 */
#include "disk_internal.h"
#include "disk_model.h"
#include "disk_status_debug.h"
#include "nvme.h"
#include "qarnc_err.h"
#include "qarnc_string.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

int VELMDiskLnxDiskGetModel(const char *disk, char *model, int size)
{
    if (model == nullptr || size <= 0 || disk == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad parameters.");
        return -1;
    }
    if (VELMNVMeCheckSupportNVMeSSD(disk) != 0) {
        // An erasing controller is not to be disturbed: its model comes from
        // the storage service's cache.
        if (VELMDiskIsSecureErasing(disk) != 0) {
            if (VELMDiskModelCacheGet(disk, model, size) != 0) {
                QARNC_LOG(LOG_ERR, "Fail to get disk model from cache: %s", disk);
                return -1;
            }
        } else if (VELMNVMeDiskModelGet(disk, model, size) != 0) {
            QARNC_LOG(LOG_ERR, "Fail to get nvme disk model: %s", disk);
            return -1;
        }
        return 0;
    }
    char path[256];
    // The line is read straight into model, so a model longer than size - 1 bytes comes back cut.
    int got = velm_disk::SysBlockLineRead(disk, "device/model", model, size, path, sizeof(path));
    // Only an entry that cannot be opened names its path in the log; an empty read is reported
    // separately.
    if (got == velm_disk::kSysBlockNoEntry) {
        QARNC_LOG(LOG_ERR, "Failed to open %s", path);
        return -1;
    }
    if (got != 0) {
        QARNC_LOG(LOG_ERR, "Failed get disk model");
        return -1;
    }
    // A failed trim is only logged; the untrimmed model is still returned with 0.
    if (QARNCStrTrimSpace(model, nullptr) <= 0) {
        QARNC_LOG(LOG_ERR, "Failed to trim model %s.", path);
    }
    return 0;
}
