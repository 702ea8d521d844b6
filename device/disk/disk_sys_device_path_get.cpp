/*
 * Writes the root partition's block device path into buf, choosing the RAID device or the first
 * SATA partition by whether the model supports RAID.
 */
#include "disk_sys_device_path.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"

#include <cstdio>
#include <syslog.h>

int VELMDiskSysDevicePathGet(char *buf, int size)
{
    // The RAID query runs before the argument check, so it is made even on a call that then fails.
    int onRaid = QARNCConfSupportRaid();
    if (buf == nullptr || size <= 0) {
        QARNC_LOG(LOG_ERR, "out put szDevPath can not be NULL and path length can't be zero");
        return -1;
    }
    if (onRaid) {
        snprintf(buf, static_cast<size_t>(size), "%s", "/dev/md0");
    } else {
        snprintf(buf, static_cast<size_t>(size), "%s/%s1p1", "/dev", "sata");
    }
    return 0;
}
