// Shared pieces of the disk command paths: the one place their ioctls go
// through, and the ATA register values of the command codes.
#pragma once

#include "velm_common.h"

// Request numbers of the disk command ioctls.
#define VELM_HDIO_DRIVE_CMD 0x031FUL
#define VELM_HDIO_GET_IDENTITY 0x030DUL
#define VELM_SG_IO 0x2285UL
#define VELM_SCSI_IOCTL_SEND_COMMAND 1UL

// The installed ioctl function (ioctl(2) unless a test replaced it).
int VELMDiskIoctl(int fd, unsigned long request, void *arg);

// The ATA command of a code for the paths that carry ATA commands.
struct SmartAtaRegs {
    unsigned char command;
    unsigned char sectorNumber;   // LBA low
    unsigned char feature;
    unsigned char count;
    bool smart;                   // a SMART sub-command: signature in LBA mid/high
    bool readsSector;             // 512 bytes come back
};

// The registers of codes 0 to 8 and 26 (code 5 with a count of 0, which the
// caller fills from data[0]); NULL for any other code.
const SmartAtaRegs *VELMSmartctlAtaRegsGet(int command);

// The value of the first attribute entry of a SMART data sector with this
// id, parsed as its text; -1 when no entry has it.
int VELMSmartctlAttrTemperature(const unsigned char *values, unsigned char id);
