/*
 * Reads a disk's firmware revision and serial number, choosing the source by disk type: NVMe
 * through VELMNVMeFirmAndSerialRead, SAS through the serial page and INQUIRY, other disks through
 * IDENTIFY on their chosen interface. Read does the work and opens the disk into a descriptor
 * owned by the caller, so DoSmartFirmAndSerialRead can close it before leaving its critical
 * section. Afterwards the serial is trimmed and its blanks are replaced, and with raw 0 its fourth
 * character may be masked.
 */
#include "command_interface.h"
#include "critical_section.h"
#include "disk/disk_model.h"
#include "nvme.h"
#include "smartctl.h"
#include "qarnc_fd.h"
#include "qarnc_string.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Serial and firmware of a SAS disk: the unit serial number page and the
// product revision of INQUIRY.
int ScsiRead(int fd, char *fw, int fwSize, char *serial, int serialSize)
{
    unsigned char buf[512] = {};
    if (sas_command_interface(fd, SmartCmdScsiSerial, buf) != 0) {
        syslog(LOG_ERR, "%s(%d) ScsiSmartFirmAndSerialRead fail", "DoSmartFirmAndSerialRead", __LINE__);
        return -1;
    }
    // Byte 3 is the page length; for example 30 with serialSize 20 copies 19 bytes starting at
    // byte 4.
    int n = buf[3];
    if (n > serialSize - 1) {
        n = serialSize - 1;
    }
    memcpy(serial, buf + 4, static_cast<size_t>(n));
    serial[n] = '\0';
    memset(buf, 0, sizeof(buf));
    if (sas_command_interface(fd, SmartCmdScsiInquiry, buf) != 0) {
        syslog(LOG_ERR, "%s(%d) ScsiSmartFirmAndSerialRead fail", "DoSmartFirmAndSerialRead", __LINE__);
        return -1;
    }
    // With the minimum fwSize of 8 this copies the 4 bytes at 32 to 35.
    int m = fwSize - 1 < 4 ? fwSize - 1 : 4;
    memcpy(fw, buf + 32, static_cast<size_t>(m));
    fw[m] = '\0';
    return 0;
}

// Serial and firmware from the IDENTIFY (or IDENTIFY PACKET) data.
int AtaRead(SmartCommandInterface iface, int fd, char *fw, int fwSize, char *serial, int serialSize)
{
    unsigned char buf[512] = {};
    // The packet form is tried only when the plain IDENTIFY fails; the same buffer takes whichever
    // one answers.
    if (iface(fd, SmartCmdIdentify, buf) != 0 && iface(fd, SmartCmdPacketIdentify, buf) != 0) {
        syslog(LOG_ERR, "%s(%d) AtaSmartFirmAndSerialRead fail", "DoSmartFirmAndSerialRead", __LINE__);
        return -1;
    }
    // The sum is checked only when byte 510 holds 0xA5; a block without that marker is taken
    // unchecked.
    if (buf[510] == 0xA5 && VELMSmartctlSectorChecksum(buf) != 0) {
        syslog(LOG_ERR, "Read identify failed\n");
        syslog(LOG_ERR, "%s(%d) AtaSmartFirmAndSerialRead fail", "DoSmartFirmAndSerialRead", __LINE__);
        return -1;
    }
    // The text is formatted whole and then cut to the caller's buffer.
    char text[65];
    // Bytes 20 to 39 hold the serial, and bytes 46 to 53 hold the firmware.
    VELMSmartctlAtaStringFormat(text, buf + 20, 20);
    snprintf(serial, static_cast<size_t>(serialSize), "%s", text);
    VELMSmartctlAtaStringFormat(text, buf + 46, 8);
    snprintf(fw, static_cast<size_t>(fwSize), "%s", text);
    return 0;
}

int Read(const char *disk, char *fw, int fwSize, char *serial, int serialSize, int raw, QARNCFd &fd)
{
    if (disk == nullptr || fw == nullptr || serial == nullptr || fwSize < 8 || serialSize < 20) {
        syslog(LOG_ERR, "%s(%d) bad parameter", "DoSmartFirmAndSerialRead", __LINE__);
        return -1;
    }
    if (VELMDiskScsiProtocolGet(disk) == DiskProtocolNVMe) {
        if (VELMNVMeFirmAndSerialRead(disk, fw, fwSize, serial, serialSize) < 0) {
            syslog(LOG_ERR, "%s(%d) VELMNVMeFirmAndSerialRead", "DoSmartFirmAndSerialRead", __LINE__);
            return -1;
        }
    } else {
        fd.reset(open(disk, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd) {
            syslog(LOG_ERR, "%s(%d) open device %s fail", "DoSmartFirmAndSerialRead", __LINE__, disk);
            return -1;
        }
        SmartCommandInterface iface = VELMSmartctlCommandInterfaceGet(disk);
        int rc = iface == sas_command_interface ? ScsiRead(fd.get(), fw, fwSize, serial, serialSize)
                                                 : AtaRead(iface, fd.get(), fw, fwSize, serial, serialSize);
        if (rc != 0) {
            return -1;
        }
    }
    QARNCStrTrimSpace(serial, nullptr);
    // Calls the replacement again while it returns 1, for at most serialSize rounds.
    for (int i = 0; i < serialSize && QARNCStrReplace(serial, " ", "_", nullptr, serialSize) == 1; i++) {
    }
    // For example, serial ABC0XYZ of a disk passing all three disk checks becomes ABC1XYZ; raw 1
    // leaves it as read.
    if (raw == 0 && strlen(serial) > 3 && serial[3] == '0' && VELMDiskIsMaskSerial(disk) != 0 &&
        VELMDiskIsSSD(disk) == 0 && VELMDiskIsVelmorix(disk) == 1) {
        serial[3] = '1';
    }
    return 0;
}

}  // namespace

int DoSmartFirmAndSerialRead(const char *disk, char *fw, int fwSize, char *serial, int serialSize, int raw)
{
    // Root rights for the whole read, the disk's descriptor closed too; the
    // previous ids come back whatever the outcome.
    CriticalSection section;
    ENTERCriticalSection(&section);
    QARNCFd fd;
    int result = Read(disk, fw, fwSize, serial, serialSize, raw, fd);
    fd.reset();
    LEAVECriticalSection(&section);
    return result;
}
