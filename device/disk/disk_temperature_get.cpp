/*
 * Reads a disk's current temperature. Reading tries the sources in order and stops at the first
 * one that answers: a debug value, then an SCT reading, then a query chosen by protocol (a SAS log
 * page, NVMe, or ATA SMART data). VELMDiskTemperatureGet sends no query to a disk that is not
 * running or is being securely erased, and it turns readings of 201 or more into 0. -1 means there
 * is no reading.
 */
#include "disk_model.h"
#include "disk_status_debug.h"
#include "disk_temperature.h"
#include "nvme.h"
#include "smartctl/command_interface.h"
#include "smartctl/smartctl.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// The current temperature of the SAS temperature log page.
int SasTemperature(const char *disk)
{
    QARNCFd fd(open(disk, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        QARNC_LOG(LOG_ERR, "open %s failed.", disk);
        return -1;
    }
    unsigned char page[512] = {};
    int t;
    if (sas_command_interface(fd.get(), SmartCmdScsiTemperature, page) != 0) {
        QARNC_LOG(LOG_ERR, "sas_command_interface get temp failed.");
        t = -1;
    } else {
        // Byte 9 of the returned page is taken as the temperature. A 0 there is accepted only when
        // the low six bits of byte 0 equal 0x0D; any other page code turns it into -1.
        t = page[9];
        if (t == 0 && (page[0] & 0x3F) != 0x0D) {
            QARNC_LOG(LOG_ERR, "Invaild SMART log page: %x", page[0] & 0x3F);
            t = -1;
        }
    }
    return t;
}

int AtaTemperature(const char *disk)
{
    unsigned char values[512] = {};
    if (SmartDataRead(disk, values, nullptr) != 0) {
        QARNC_LOG(LOG_ERR, "read value %s fail", disk);
        return -1;
    }
    int t = VELMSmartctlTemperatureGet(values);
    // When the main temperature attribute gives a negative value, the airflow temperature
    // attribute is read from the same SMART data instead.
    if (t < 0) {
        t = VELMSmartctlAirflowTemperatureGet(values);
    }
    return t;
}

int Reading(const char *disk)
{
    int t = -1;
    // A return of 1 means a debug value is set for the disk; it is returned as is, and the disk is
    // not queried.
    if (VELMDiskStatusDebugTempGet(disk, &t) == 1) {
        return t;
    }
    t = VELMDiskSctTemperatureGet(disk);
    // Only -1 counts as no SCT reading; any other value, including other negative ones, is
    // returned.
    if (t != -1) {
        return t;
    }
    switch (VELMDiskScsiProtocolGet(disk)) {
    case DiskProtocolSas:
        return SasTemperature(disk);
    case DiskProtocolNVMe:
        return VELMNVMeTemperatureGet(disk);
    // Every protocol other than SAS and NVMe is read as ATA SMART data.
    default:
        return AtaTemperature(disk);
    }
}

}  // namespace

int VELMDiskTemperatureGet(const char *disk)
{
    // A disk that is not running or is being erased gets no command.
    if (disk == nullptr || VELMDiskIsRunning(disk) == 0 || VELMDiskIsSecureErasing(disk) != 0) {
        return -1;
    }
    int t = Reading(disk);
    // Readings of 201 and above become 0, so 255 gives 0; -1 and other values below 201 pass
    // through unchanged.
    return t >= 201 ? 0 : t;
}
