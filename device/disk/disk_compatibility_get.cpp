#include "velm.h"

#include <syslog.h>

int VELMDiskCompatibilityGet(const char *disk, int force)
{
    int base = 0;
    int nano = 0;
    if (VELMDiskCompatibilityOSVersionGet(&base, &nano) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to get orx version from %s", __FILE_NAME__, __LINE__, "/etc.defaults/VERSION");
        return DiskCompatUnknown;
    }
    return VELMDiskCompatibilityGetByVersion(disk, base, nano, force);
}
