/*
 * Reads the SMART values sector of a disk and, when asked, its thresholds sector, both through one
 * descriptor opened read-only.
 */
#include "command_interface.h"
#include "smartctl.h"
#include "qarnc_fd.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

int SmartDataRead(const char *disk, unsigned char *values, unsigned char *thresholds)
{
    if (disk == nullptr || values == nullptr) {
        syslog(LOG_ERR, "%s(%d) Bad parameter", __func__, __LINE__);
        return -1;
    }
    QARNCFd fd(open(disk, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        syslog(LOG_ERR, "%s(%d) open device %s fail", __func__, __LINE__, disk);
        return -1;
    }
    // The values are read twice before giving up; they carry no sum test.
    if (VELMSmartctlReadValues(disk, fd.get(), values) != 0 && VELMSmartctlReadValues(disk, fd.get(), values) != 0) {
        syslog(LOG_ERR, "%s(%d) read value %s fail", __func__, __LINE__, disk);
        return -1;
    }
    if (thresholds != nullptr) {
        SmartCommandInterface iface = VELMSmartctlCommandInterfaceGet(disk);
        // A SAS disk fails here before any command is sent; for other disks a -1 answer or a
        // nonzero 8-bit sum also fails, leaving the values already read in place.
        if (iface == sas_command_interface || iface(fd.get(), SmartCmdReadThresholds, thresholds) == -1 ||
            VELMSmartctlSectorChecksum(thresholds) != 0) {
            syslog(LOG_ERR, "%s(%d) read threshhold %s fail", __func__, __LINE__, disk);
            return -1;
        }
    }
    return 0;
}
