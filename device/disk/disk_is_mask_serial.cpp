/*
 * Decides whether a disk's serial number is masked, from its cached "mask_serial" attribute. When
 * that attribute is missing on a non-SSD disk of the own brand, the code asks the storage tool to
 * regenerate it under a per-disk lock file and then rereads the cache. Only a cached value of 1
 * gives 1; every failure gives 0.
 */
#include "disk_cache.h"
#include "disk_model.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_lock.h"
#include "qarnc_proc.h"

#include <cstdio>
#include <syslog.h>
#include <unistd.h>

int VELMDiskIsMaskSerial(const char *disk)
{
    if (disk == nullptr) {
        return 0;
    }
    const char *attr = "mask_serial";
    int value = 0;
    // A cached value answers at once, and any value other than 1 counts as unmasked.
    if (VELMDiskGetCacheInt(disk, attr, &value) == 0) {
        return value == 1 ? 1 : 0;
    }
    // Only own-brand rotating disks can have a masked serial worth asking
    // the storage service for.
    if (VELMDiskIsSSD(disk) != 0 || VELMDiskIsVelmorix(disk) != 1) {
        return 0;
    }
    QARNC_LOG(LOG_ERR, "Failed to get %s status of %s, retry it", attr, disk);
    const char *name = VELMDiskDevPrefixSkip(disk);
    char lockPath[4096];
    snprintf(lockPath, sizeof(lockPath), "%s%s/.lock.mask_serial", VELM_DISK_CACHE_DIR, name);
    int fd = -1;
    int locked = QARNCFileLockTimeByFile(lockPath, 1, 3, &fd);
    // A lock that was not taken leaves its descriptor to the caller.
    QARNCFd notLocked(locked == 1 ? -1 : fd);
    if (locked == 1) {
        // Another process may have refreshed the cache while this one waited, so the cache is read
        // again before the tool runs.
        if (VELMDiskGetCacheInt(disk, attr, &value) == 0) {
            QARNCFileUnlockByFile(fd);
            return value == 1 ? 1 : 0;
        }
        if (QARNCExec(VELM_STORAGE_TOOL, "--reset-disk-attr", name, "serial-mask", nullptr) < 0) {
            QARNC_LOG(LOG_ERR, "Failed to re-set %s status of %s", attr, disk);
        }
    }
    // The cache is reread even when the lock was not taken, in case the lock's holder has filled
    // it meanwhile.
    int result = 0;
    if (VELMDiskGetCacheInt(disk, attr, &value) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to re-get %s status of %s", attr, disk);
    } else {
        result = value == 1 ? 1 : 0;
    }
    if (locked == 1) {
        QARNCFileUnlockByFile(fd);
    }
    return result;
}
