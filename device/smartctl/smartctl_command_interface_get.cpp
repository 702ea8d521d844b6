#include "velm.h"

#include <syslog.h>

SmartCommandInterface VELMSmartctlCommandInterfaceGet(const char *disk)
{
    int protocol = VELMDiskScsiProtocolGet(disk);
    int container = 0;
    if (VELMDiskContainerGet(disk, &container) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get container of %s, return ata_command_interface instead", __FILE_NAME__,
               __LINE__, disk != nullptr ? disk : "(null)");
        return ata_command_interface;
    }
    if (protocol == DiskProtocolNVMe) {
        syslog(LOG_ERR, "%s:%d NVMe device has no smart command interface. Return ata_command_interface instead.",
               __FILE_NAME__, __LINE__);
        return ata_command_interface;
    }
    if (protocol == DiskProtocolSata || container == DiskContainerUsb) {
        return sat_command_interface;
    }
    if (protocol == DiskProtocolSas) {
        return sas_command_interface;
    }
    if (VELMDiskIsMvSocDriver(disk) == 1) {
        return marvell_command_interface;
    }
    if (VELMDiskIsMv1475Driver(disk) == 1) {
        return sat_command_interface;
    }
    return ata_command_interface;
}
