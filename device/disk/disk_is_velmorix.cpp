/*
 * Returns 1 when VELMDiskActionVendorMatch matches the disk's vendor with "Velmorix", otherwise 0;
 * a null disk gives -1.
 */
#include "disk_action.h"
#include "disk_model.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMDiskIsVelmorix(const char *disk)
{
    if (disk == nullptr) {
        QARNC_LOG(LOG_ERR, "Invalide input parameters");
        return -1;
    }
    return VELMDiskActionVendorMatch(disk, "Velmorix") != 0 ? 1 : 0;
}
