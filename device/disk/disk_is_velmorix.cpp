#include "velm.h"

#include <syslog.h>

int VELMDiskIsVelmorix(const char *disk)
{
    if (disk == nullptr) {
        syslog(LOG_ERR, "%s:%d Invalide input parameters", __FILE_NAME__, __LINE__);
        return -1;
    }
    return VELMDiskActionVendorMatch(disk, "Velmorix") != 0 ? 1 : 0;
}
