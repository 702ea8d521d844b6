/*
 * Picks the SMART command interface for a disk from its SCSI protocol, container and driver,
 * falling back to the ATA interface when the container lookup fails or the disk is NVMe.
 */
#include "command_interface.h"
#include "disk/disk_info.h"
#include "disk/disk_model.h"
#include "qarnc_err.h"

#include <syslog.h>

SmartCommandInterface VELMSmartctlCommandInterfaceGet(const char *disk)
{
    int protocol = VELMDiskScsiProtocolGet(disk);
    int container = 0;
    if (VELMDiskContainerGet(disk, &container) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to get container of %s, return ata_command_interface instead",
                  disk != nullptr ? disk : "(null)");
        return ata_command_interface;
    }
    if (protocol == DiskProtocolNVMe) {
        QARNC_LOG(LOG_ERR, "NVMe device has no smart command interface. Return ata_command_interface instead.");
        return ata_command_interface;
    }
    // A USB container takes the SAT path whatever protocol it reports, but only after the NVMe
    // check has passed.
    if (protocol == DiskProtocolSata || container == DiskContainerUsb) {
        return sat_command_interface;
    }
    if (protocol == DiskProtocolSas) {
        return sas_command_interface;
    }
    // The driver checks are reached only by disks that are neither SATA, SAS nor NVMe and are not
    // in a USB container.
    if (VELMDiskIsMvSocDriver(disk) == 1) {
        return marvell_command_interface;
    }
    if (VELMDiskIsMv1475Driver(disk) == 1) {
        return sat_command_interface;
    }
    return ata_command_interface;
}
