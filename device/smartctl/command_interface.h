// SMART command interfaces of the device library.  The sources of the library
// and of the installer that implement or use the topic include it; velm.h, with
// every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "velm_common.h"

// A disk's SMART and identify data are reached through one of four kernel
// paths: the IDE drive-command ioctl, ATA commands wrapped in SCSI (SCSI/ATA
// translation), plain SCSI commands for SAS disks, or the vendor command of
// the Marvell SoC SATA driver.  One code set numbers the operations; a code
// that a path does not carry fails with -1 and sends nothing.
enum SmartCommand : int {
    SmartCmdEnable = 0,              // SMART ENABLE OPERATIONS
    SmartCmdReadValues = 1,          // SMART READ DATA, 512 bytes
    SmartCmdReadThresholds = 2,      // SMART READ ATTRIBUTE THRESHOLDS, 512 bytes
    SmartCmdReadSelfTestLog = 3,     // SMART READ LOG of address 6, 512 bytes
    SmartCmdCheckPowerMode = 4,      // CHECK POWER MODE: data[0] = the returned count
    SmartCmdIdle = 5,                // IDLE with the standby timer of data[0]
    SmartCmdStandbyImmediate = 6,    // STANDBY IMMEDIATE
    SmartCmdIdentify = 7,            // IDENTIFY DEVICE, 512 bytes
    SmartCmdPacketIdentify = 8,      // IDENTIFY PACKET DEVICE, 512 bytes
    SmartCmdProbe = 9,               // is the command path usable
    SmartCmdScsiInquiry = 10,        // INQUIRY, 36 bytes
    SmartCmdScsiSerial = 11,         // INQUIRY of the unit serial number page, 252 bytes
    SmartCmdScsiReadErrors = 12,     // LOG SENSE page 0x03
    SmartCmdScsiWriteErrors = 13,    // LOG SENSE page 0x02
    SmartCmdScsiVerifyErrors = 14,   // LOG SENSE page 0x05
    SmartCmdScsiTemperature = 15,    // LOG SENSE page 0x0D
    SmartCmdScsiBackgroundScan = 16, // LOG SENSE page 0x15
    SmartCmdScsiSelfTestLog = 17,    // LOG SENSE page 0x10
    SmartCmdScsiModeSelect = 18,     // MODE SELECT(6) of 24 bytes from data
    SmartCmdScsiIecMode = 19,        // MODE SENSE(6) page 0x1C
    SmartCmdScsiIecModeChangeable = 20, // MODE SENSE(6) page 0x1C, changeable values
    SmartCmdScsiControlMode = 21,    // MODE SENSE(6) page 0x0A
    SmartCmdScsiRequestSense = 22,   // REQUEST SENSE
    SmartCmdScsiStartStop = 23,      // START STOP UNIT, start bit = data[0] bit 0
    SmartCmdScsiSyncCache = 24,      // SYNCHRONIZE CACHE(10)
    SmartCmdScsiTestUnitReady = 25,  // TEST UNIT READY: data[0] = the status byte
    SmartCmdReadLogDirectory = 26,   // SMART READ LOG of address 0, 512 bytes
};

// One calling form for the four paths: fd is the disk opened read-only and
// non-blocking, data the caller's buffer (512 bytes for the 512-byte reads);
// 0, or -1.
typedef int (*SmartCommandInterface)(int fd, int command, unsigned char *data);

int ata_command_interface(int fd, int command, unsigned char *data);
int sat_command_interface(int fd, int command, unsigned char *data);
int sas_command_interface(int fd, int command, unsigned char *data);
int marvell_command_interface(int fd, int command, unsigned char *data);

// The interface for a disk, never NULL; callers know a SAS disk by
// comparing the answer with sas_command_interface.
SmartCommandInterface VELMSmartctlCommandInterfaceGet(const char *disk);

// Every disk command ioctl of the four paths goes through one function,
// ioctl(2) unless replaced: VELMDiskIoctlSet installs fn (NULL: the system
// call again) and returns the one it replaces.
typedef int (*VELMDiskIoctlFunc)(int fd, unsigned long request, void *arg);
VELMDiskIoctlFunc VELMDiskIoctlSet(VELMDiskIoctlFunc fn);
