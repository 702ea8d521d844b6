/*
 * Sends one SMART or identify operation over the IDE drive-command ioctl. A probe sends a null
 * argument and only checks that the request is accepted. Other codes take their registers from
 * VELMSmartctlAtaRegsGet and copy them into the head of a zeroed heap buffer. After the call the
 * code copies either the returned count or the first data sector out to the caller. IDLE is
 * refused on this path.
 */
#include "command_interface.h"
#include "smartctl_internal.h"
#include "qarnc_err.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Register block in front of the data: command, sector number, feature,
// count; the kernel writes status, error and count back into it.
constexpr size_t kRegs = 4;
constexpr size_t kBufSize = kRegs + size_t{248} * 512;

// True when the kernel's cached identity marks a packet device.
bool IsPacketDevice(int fd)
{
    unsigned char identity[512] = {};
    // If the identity cannot be read, the device is treated as non-packet and the opcode stays as
    // the table gives it.
    if (VELMDiskIoctl(fd, VELM_HDIO_GET_IDENTITY, identity) != 0) {
        return false;
    }
    uint16_t word0;
    memcpy(&word0, identity, sizeof(word0));
    return (word0 & 0x8000) != 0;
}

}  // namespace

int ata_command_interface(int fd, int command, unsigned char *data)
{
    if (command == SmartCmdProbe) {
        // EINVAL to the null argument still counts as a usable path; any other error is reported.
        if (VELMDiskIoctl(fd, VELM_HDIO_DRIVE_CMD, nullptr) == 0 || errno == EINVAL) {
            return 0;
        }
        QARNC_ERR(VelmErrDeviceIoctl);
        return -1;
    }
    const SmartAtaRegs *regs = VELMSmartctlAtaRegsGet(command);
    if (regs == nullptr || command == SmartCmdIdle) {
        return -1;
    }
    unsigned char opcode = regs->command;
    if ((command == SmartCmdIdentify || command == SmartCmdPacketIdentify) && IsPacketDevice(fd)) {
        opcode = command == SmartCmdIdentify ? 0xA1 : 0xEC;
    }
    unsigned char *buf = static_cast<unsigned char *>(calloc(1, kBufSize));
    if (buf == nullptr) {
        QARNC_ERR(VelmErrOutOfMemory);
        return -1;
    }
    buf[0] = opcode;
    buf[1] = regs->sectorNumber;
    buf[2] = regs->feature;
    buf[3] = regs->count;
    if (VELMDiskIoctl(fd, VELM_HDIO_DRIVE_CMD, buf) != 0) {
        free(buf);
        QARNC_ERR(VelmErrDeviceIoctl);
        return -1;
    }
    if (command == SmartCmdCheckPowerMode) {
        if (data != nullptr) {
            // After the call bytes 0 to 2 hold status, error and count, so buf[2] is the returned
            // count.
            data[0] = buf[2];
        }
    } else if (regs->readsSector && data != nullptr) {
        memcpy(data, buf + kRegs, 512);
    }
    free(buf);
    return 0;
}
