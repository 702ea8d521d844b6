#include "command_interface.h"
#include "smartctl_internal.h"
#include "qarnc_err.h"

#include <cerrno>
#include <cstring>
#include <syslog.h>

namespace {

// SCSI_IOCTL_SEND_COMMAND's buffer: input length, output length, then the
// driver's command area (the ATA registers from byte 6, the data coming back
// from byte 6 as well).
constexpr unsigned int kAreaLen = 540;
struct MarvellBuffer {
    unsigned int inLen;
    unsigned int outLen;
    unsigned char area[kAreaLen];
};

}  // namespace

int marvell_command_interface(int fd, int command, unsigned char *data)
{
    if (command == SmartCmdProbe) {
        if (VELMDiskIoctl(fd, VELM_SCSI_IOCTL_SEND_COMMAND, nullptr) == 0 || errno == EINVAL) {
            return 0;
        }
        QARNC_LOG(LOG_ERR, "marvell ioctl SCSI_IOCTL_SEND_COMMAND error \n");
        return -1;
    }
    const SmartAtaRegs *regs = command < SmartCmdProbe ? VELMSmartctlAtaRegsGet(command) : nullptr;
    if (regs == nullptr) {
        return -1;
    }
    MarvellBuffer buf;
    memset(&buf, 0, sizeof(buf));
    buf.inLen = kAreaLen;
    buf.outLen = kAreaLen;
    buf.area[0] = 0x0C;
    buf.area[4] = 6;
    buf.area[6] = regs->command;
    buf.area[7] = regs->sectorNumber;
    buf.area[8] = regs->feature;
    buf.area[9] = command == SmartCmdIdle ? (data != nullptr ? data[0] : 0) : regs->count;
    // A positive result is the device's own status: the command failed.
    if (VELMDiskIoctl(fd, VELM_SCSI_IOCTL_SEND_COMMAND, &buf) != 0) {
        QARNC_LOG(LOG_ERR, "marvell ioctl SCSI_IOCTL_SEND_COMMAND error \n");
        return -1;
    }
    if (command == SmartCmdCheckPowerMode) {
        if (data != nullptr) {
            data[0] = buf.area[9];
        }
    } else if (regs->readsSector && data != nullptr) {
        memcpy(data, buf.area + 6, 512);
    }
    return 0;
}
