/*
 * Looks up a disk's compatibility for the installed release read from the VERSION file; an
 * unreadable version gives DiskCompatUnknown.
 */
#include "disk_compatibility.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMDiskCompatibilityGet(const char *disk, int force)
{
    int base = 0;
    int nano = 0;
    if (VELMDiskCompatibilityOSVersionGet(&base, &nano) < 0) {
        QARNC_LOG(LOG_ERR, "Fail to get orx version from %s", "/etc.defaults/VERSION");
        return DiskCompatUnknown;
    }
    return VELMDiskCompatibilityGetByVersion(disk, base, nano, force);
}
