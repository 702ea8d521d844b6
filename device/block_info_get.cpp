#include "slot_internal.h"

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
        syslog(LOG_ERR, "%s:%d Bad paramter", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (BlockInfoSource != nullptr) {
        return BlockInfoSource(key, buf, size, device);
    }
    // The whole path must fit for the disk name to be taken from it.
    char disk[4096];
    if (VELMDiskDmPhysicalDiskGet(device, disk, sizeof(disk)) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get phyical disk of device %s", __FILE_NAME__, __LINE__, device);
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
    syslog(LOG_DEBUG, "%s:%d Failed to get %s from %s, try snapshot", __FILE_NAME__, __LINE__, key, sysfs);
    rc = BlockInfoCopyKeyGet(snapshot, key, buf, size);
    if (!FileUnreadable(rc)) {
        return Answer(rc);
    }
    char ticket[4200];
    snprintf(ticket, sizeof(ticket), VELM_BLOCK_INFO_TICKET_FMT, disk);
    syslog(LOG_DEBUG, "%s:%d Failed to get %s from snapshot %s, try remove ticket", __FILE_NAME__, __LINE__, key,
           snapshot);
    rc = BlockInfoCopyKeyGet(ticket, key, buf, size);
    if (!FileUnreadable(rc)) {
        return Answer(rc);
    }
    syslog(LOG_ERR, "%s:%d Failed to get %s from %s, snapshot %s and remove ticket", __FILE_NAME__, __LINE__, key,
           sysfs, snapshot);
    QARNC_ERR(VelmErrOperationFailed);
    return -1;
}
