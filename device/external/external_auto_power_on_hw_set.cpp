#include "hw.h"
#include "hw_internal.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"

#include <cstring>
#include <ctime>
#include <syslog.h>
#include <unistd.h>

namespace {

int sendSchedule(int fd, PowerOnSchedule *record)
{
    if (velm_hw::biosIoctl(fd, VELM_BIOS_IOCTL_POWER_ON_SET, record) < 0) {
        QARNC_LOG(LOG_ERR, "failed to set the power-on schedule: %m");
        QARNC_ERR(VelmErrDeviceIoctl);
        return -1;
    }
    return 0;
}

}  // namespace

int VELMExternalAutoPowerOnHWSet(const PowerOnSchedule *schedule)
{
    if (schedule == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    PowerOnSchedule record;
    if (schedule->enabled != 0) {
        // Refused before the driver is touched: a count beyond the record or
        // an entry out of range would be read or converted past its tables.
        if (schedule->count < 0 || schedule->count > PowerOnScheduleMaxEntries) {
            QARNC_LOG(LOG_ERR, "bad power-on entry count %d", schedule->count);
            QARNC_ERR(VelmErrBadParameter);
            return -1;
        }
        memset(&record, 0, sizeof(record));
        record.count = schedule->count;
        record.enabled = schedule->enabled;
        int hours = 0, minutes = 0;
        VELMPowerOnClockOffset(time(nullptr), &hours, &minutes);
        for (int i = 0; i < schedule->count; ++i) {
            if (VELMPowerOnEntryConvert(&schedule->entry[i], hours, minutes, &record.entry[i]) != 0) {
                QARNC_LOG(LOG_ERR, "bad power-on entry %d (%u:%u)", i, schedule->entry[i].hour,
                          schedule->entry[i].minute);
                QARNC_ERR(VelmErrBadParameter);
                return -1;
            }
        }
    } else {
        // Switching the timer off passes the caller's record on as it is.
        record = *schedule;
    }
    QARNCFd fd(VELMHWBiosDevOpen());
    if (!fd || sendSchedule(fd.get(), &record) != 0) {
        return -1;
    }
    (void)VELMExternalHWExternalControl(schedule->enabled != 0 ? HWControlWakeTimerOn : HWControlWakeTimerOff, 0,
                                        nullptr, 3);
    return 0;
}
