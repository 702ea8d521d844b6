/*
 * Classifies a disk as SATA by its SCSI protocol: SATA gives 1, and the combined ATA-or-SAS class
 * gives 1 only where SAS is unsupported.
 */
#include "disk_model.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"

int VELMDiskIsSataDisk(const char *disk)
{
    if (disk == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    switch (VELMDiskScsiProtocolGet(disk)) {
    case DiskProtocolAtaOrSas:
        return QARNCSupportSas() ? 0 : 1;
    case DiskProtocolSata:
        return 1;
    default:
        return 0;
    }
}
