#include "disk_model.h"
#include "nvme.h"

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
