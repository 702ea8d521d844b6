#include "command_interface.h"
#include "smartctl_internal.h"
#include "qarnc_err.h"

#include <cstring>
#include <scsi/sg.h>
#include <syslog.h>

namespace {

// ATA PASS-THROUGH(16): protocol (times two) in byte 1, the transfer form
// in byte 2.
constexpr unsigned char kPioDataIn = 4 << 1;
constexpr unsigned char kNonData = 3 << 1;
constexpr unsigned char kFormDataIn = 0x0E;      // from the device, length in blocks of the count
constexpr unsigned char kFormNonData = 0x0C;
constexpr unsigned char kFormCheckCondition = 0x2C;  // also hand back the registers

// Whether a completed SG_IO request was carried out by the device.  A CHECK
// CONDITION whose sense key is NO SENSE or RECOVERED ERROR is how the
// registers come back (CHECK POWER MODE); it counts as done when the
// returned ATA status shows neither ERR nor DF.
bool Answered(const sg_io_hdr_t &hdr, const unsigned char *sense)
{
    if (hdr.host_status != 0 || (hdr.driver_status & ~0x08) != 0) {
        return false;
    }
    unsigned char status = hdr.status & 0x7E;
    if (status == 0x00) {
        return true;
    }
    if (status != 0x02 || hdr.sb_len_wr < 22) {
        return false;
    }
    unsigned char format = sense[0] & 0x7F;
    if (format != 0x72 && format != 0x73) {
        return false;
    }
    unsigned char key = sense[1] & 0x0F;
    if (key != 0x00 && key != 0x01) {
        return false;
    }
    unsigned char ataStatus = sense[21];
    return (ataStatus & (0x01 | 0x20)) == 0;
}

}  // namespace

int sat_command_interface(int fd, int command, unsigned char *data)
{
    if (command == SmartCmdProbe) {
        return 0;
    }
    const SmartAtaRegs *regs = VELMSmartctlAtaRegsGet(command);
    if (regs == nullptr || command == SmartCmdIdle) {
        QARNC_LOG(LOG_ERR, "unknown command:%d \n", command);
        return -1;
    }
    unsigned char cdb[16] = {};
    unsigned char sense[32] = {};
    sg_io_hdr_t hdr;
    memset(&hdr, 0, sizeof(hdr));
    hdr.interface_id = 'S';
    hdr.cmd_len = sizeof(cdb);
    hdr.mx_sb_len = sizeof(sense);
    hdr.cmdp = cdb;
    hdr.sbp = sense;
    hdr.timeout = 20000;
    cdb[0] = 0x85;
    if (regs->readsSector) {
        if (data == nullptr) {
            return -1;
        }
        memset(data, 0, 512);
        hdr.dxfer_direction = SG_DXFER_FROM_DEV;
        hdr.dxfer_len = 512;
        hdr.dxferp = data;
        cdb[1] = kPioDataIn;
        cdb[2] = kFormDataIn;
    } else {
        hdr.dxfer_direction = SG_DXFER_NONE;
        cdb[1] = kNonData;
        cdb[2] = command == SmartCmdCheckPowerMode ? kFormCheckCondition : kFormNonData;
    }
    cdb[4] = regs->feature;
    cdb[6] = regs->count;
    cdb[8] = regs->sectorNumber;
    if (regs->smart) {
        cdb[10] = 0x4F;
        cdb[12] = 0xC2;
    }
    cdb[14] = regs->command;
    if (VELMDiskIoctl(fd, VELM_SG_IO, &hdr) != 0 || !Answered(hdr, sense)) {
        QARNC_LOG(LOG_ERR, "sat ioctl HDIO_DRIVE_CMD error \n");
        return -1;
    }
    if (command == SmartCmdCheckPowerMode && hdr.sb_len_wr > 13 && data != nullptr) {
        data[0] = sense[13];
    }
    return 0;
}
