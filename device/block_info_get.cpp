#include "block_info.h"
#include "disk_dm.h"
#include "slot_internal.h"
#include "qarnc_key_value.h"

#include <cstdio>
#include <syslog.h>

namespace {

// A key/value reading that failed on the file itself, not on the key.
bool FileUnreadable(int rc)
{
    return rc == -1 && (QARNCErrGet() == VelmErrOpenFailed || QARNCErrGet() == VelmErrReadFailed);
}

// 0 when found; -1 with 0x2000 when absent or empty.
int Answer(int rc)
{
    return rc > 0 ? 0 : -1;
}

}  // namespace

// The kernel's attribute is the disk's own; only when it cannot be read
// does a disk that has just gone away answer from its copies.
int VELMBlockInfoGet(const char *key, char *buf, int size, const char *device)
{
    if (key == nullptr || buf == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad paramter");
        return -1;
    }
    if (BlockInfoSource != nullptr) {
        return BlockInfoSource(key, buf, size, device);
    }
    // The whole path must fit for the disk name to be taken from it.
    char disk[4096];
    if (VELMDiskDmPhysicalDiskGet(device, disk, sizeof(disk)) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to get phyical disk of device %s", device);
        return -1;
    }
    char sysfs[4200];
    snprintf(sysfs, sizeof(sysfs), VELM_BLOCK_INFO_SYSFS_FMT, disk);
    int rc = QARNCFileGetKeyValue(sysfs, key, buf, size, 0);
    if (!FileUnreadable(rc)) {
        return Answer(rc);
    }
    char snapshot[4200];
    snprintf(snapshot, sizeof(snapshot), VELM_BLOCK_INFO_SNAPSHOT_FMT, disk);
    QARNC_LOG(LOG_DEBUG, "Failed to get %s from %s, try snapshot", key, sysfs);
    rc = BlockInfoCopyKeyGet(snapshot, key, buf, size);
    if (!FileUnreadable(rc)) {
        return Answer(rc);
    }
    char ticket[4200];
    snprintf(ticket, sizeof(ticket), VELM_BLOCK_INFO_TICKET_FMT, disk);
    QARNC_LOG(LOG_DEBUG, "Failed to get %s from snapshot %s, try remove ticket", key, snapshot);
    rc = BlockInfoCopyKeyGet(ticket, key, buf, size);
    if (!FileUnreadable(rc)) {
        return Answer(rc);
    }
    QARNC_LOG(LOG_ERR, "Failed to get %s from %s, snapshot %s and remove ticket", key, sysfs, snapshot);
    QARNC_ERR(VelmErrOperationFailed);
    return -1;
}
