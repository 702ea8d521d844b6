/*
 * Picks the protocol for a disk: SAS on a virtual platform, NVMe when the NVMe check returns
 * non-zero, and ATA-or-SAS otherwise, including for a null disk.
 */
#include "disk_model.h"
#include "nvme.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"

int VELMDiskScsiProtocolGet(const char *disk)
{
    if (disk == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return DiskProtocolAtaOrSas;
    }
    if (QARNCIsVirtualPlatform()) {
        return DiskProtocolSas;
    }
    if (VELMNVMeCheckSupportNVMeSSD(disk) != 0) {
        return DiskProtocolNVMe;
    }
    return DiskProtocolAtaOrSas;
}
