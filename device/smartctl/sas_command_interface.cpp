/*
 * Carries the SCSI codes 10 to 25 to a SAS disk through SG_IO. Build turns a code into a
 * SasRequest, which holds a 10-byte command block, a transfer direction and a length; LogSense and
 * ModeSense fill the shared page forms. sas_command_interface then points the SG_IO header at that
 * block, at a 32-byte sense area and at the caller's data buffer. That one buffer serves both the
 * reads and the MODE SELECT write.
 */
#include "command_interface.h"
#include "smartctl_internal.h"
#include "qarnc_err.h"

#include <cstring>
#include <scsi/sg.h>
#include <syslog.h>

namespace {

struct SasRequest {
    unsigned char cdb[10];
    int direction;
    unsigned int length;
};

// LOG SENSE of the current cumulative values of a page (page control 01).
void LogSense(SasRequest &r, unsigned char page, unsigned int allocation)
{
    r.cdb[0] = 0x4D;
    r.cdb[2] = static_cast<unsigned char>(0x40 | page);
    // The allocation length goes big-endian into bytes 7 and 8; for example 404 gives 0x01 and
    // 0x94.
    r.cdb[7] = static_cast<unsigned char>(allocation >> 8);
    r.cdb[8] = static_cast<unsigned char>(allocation & 0xFF);
    r.direction = SG_DXFER_FROM_DEV;
    // The transfer length stays 512 whatever the allocation, so the caller's buffer must hold 512
    // bytes.
    r.length = 512;
}

void ModeSense(SasRequest &r, unsigned char pageByte)
{
    r.cdb[0] = 0x1A;
    r.cdb[2] = pageByte;
    r.cdb[4] = 64;
    r.direction = SG_DXFER_FROM_DEV;
    r.length = 512;
}

// The request of a code; false for a code outside 10 to 25.
bool Build(int command, const unsigned char *data, SasRequest &r)
{
    memset(&r, 0, sizeof(r));
    r.direction = SG_DXFER_NONE;
    switch (command) {
    case SmartCmdScsiInquiry:
        r.cdb[0] = 0x12;
        r.cdb[4] = 36;
        r.direction = SG_DXFER_FROM_DEV;
        r.length = 36;
        return true;
    case SmartCmdScsiSerial:
        r.cdb[0] = 0x12;
        r.cdb[1] = 1;
        r.cdb[2] = 0x80;
        r.cdb[4] = 252;
        r.direction = SG_DXFER_FROM_DEV;
        r.length = 252;
        return true;
    case SmartCmdScsiReadErrors:
        LogSense(r, 0x03, 64);
        return true;
    case SmartCmdScsiWriteErrors:
        LogSense(r, 0x02, 56);
        return true;
    case SmartCmdScsiVerifyErrors:
        LogSense(r, 0x05, 64);
        return true;
    case SmartCmdScsiTemperature:
        LogSense(r, 0x0D, 16);
        return true;
    case SmartCmdScsiBackgroundScan:
        LogSense(r, 0x15, 20);
        return true;
    case SmartCmdScsiSelfTestLog:
        LogSense(r, 0x10, 404);
        return true;
    case SmartCmdScsiModeSelect:
        r.cdb[0] = 0x15;
        r.cdb[1] = 0x11;
        r.cdb[4] = 24;
        r.direction = SG_DXFER_TO_DEV;
        r.length = 24;
        return true;
    case SmartCmdScsiIecMode:
        ModeSense(r, 0x1C);
        return true;
    case SmartCmdScsiIecModeChangeable:
        // 0x5C is page 0x1C with the 0x40 bit set, the changeable-values form.
        ModeSense(r, 0x5C);
        return true;
    case SmartCmdScsiControlMode:
        ModeSense(r, 0x0A);
        return true;
    case SmartCmdScsiRequestSense:
        r.cdb[0] = 0x03;
        r.cdb[4] = 18;
        r.direction = SG_DXFER_FROM_DEV;
        r.length = 512;
        return true;
    case SmartCmdScsiStartStop:
        r.cdb[0] = 0x1B;
        r.cdb[1] = 1;
        // Only bit 0 of data[0] is passed on; a null data sends 0.
        r.cdb[4] = data != nullptr ? (data[0] & 1) : 0;
        return true;
    case SmartCmdScsiSyncCache:
        r.cdb[0] = 0x35;
        return true;
    case SmartCmdScsiTestUnitReady:
        // TEST UNIT READY is an all-zero block with no transfer.
        return true;
    default:
        // Codes below 10, including the ATA ones, land here.
        return false;
    }
}

}  // namespace

int sas_command_interface(int fd, int command, unsigned char *data)
{
    SasRequest r;
    if (!Build(command, data, r)) {
        QARNC_LOG(LOG_ERR, "sas_command_interface unknown command:%d", command);
        return -1;
    }
    if (command == SmartCmdScsiSerial) {
        data[1] = 0;
    }
    unsigned char sense[32] = {};
    sg_io_hdr_t hdr;
    memset(&hdr, 0, sizeof(hdr));
    hdr.interface_id = 'S';
    hdr.cmd_len = sizeof(r.cdb);
    hdr.mx_sb_len = sizeof(sense);
    hdr.cmdp = r.cdb;
    hdr.sbp = sense;
    hdr.timeout = 30000;
    hdr.dxfer_direction = r.direction;
    hdr.dxfer_len = r.length;
    // Commands without a transfer give the kernel no buffer, so data may be null for them.
    hdr.dxferp = r.length != 0 ? data : nullptr;
    int rc = VELMDiskIoctl(fd, VELM_SG_IO, &hdr);
    if (rc == 0 && command == SmartCmdScsiTestUnitReady && data != nullptr) {
        // Stored whenever the ioctl itself succeeds, even when the status is not GOOD.
        data[0] = hdr.status;
    }
    // The device's answer counts, not only the ioctl's: a transport or
    // driver failure, or a status other than GOOD, leaves the buffer without
    // data.  TEST UNIT READY asks for the status itself.
    bool failed = rc != 0 || hdr.host_status != 0 || (hdr.driver_status & ~0x08) != 0 ||
                  (command != SmartCmdScsiTestUnitReady && (hdr.status & 0x7E) != 0);
    // For TEST UNIT READY a non-GOOD status alone is not a failure, so a unit that is not ready
    // still returns 0 with its status in data[0].
    if (failed) {
        QARNC_LOG(LOG_ERR, "ioctl SG_IO failed. command:%d", command);
        return -1;
    }
    return 0;
}
