// Hardware controller, BIOS device and power-on schedule of the device library.
// The sources of the library and of the installer that implement or use the
// topic include it; velm.h, with every topic, is for the tests and the fuzz
// harnesses.
#pragma once

#include "velm_common.h"

#include <ctime>

#define VELM_BIOS_DEVICE "/dev/velmbios"
#define VELM_HW_VERSION_PATH "/proc/sys/kernel/velm_hw_version"
#define VELM_CONTROLLER_LINE "/dev/ttyS1"

enum { PowerOnScheduleMaxEntries = 100 };

// One wake-up time: minute 0-59, hour 0-23, bit i for weekday i (0-6).
struct PowerOnEntry {
    uint8_t minute;
    uint8_t hour;
    uint8_t weekdays;
};

// The wake-up schedule as the driver takes it (little-endian, 308 bytes).
// The caller's entries are in local time, the driver's in the hardware
// clock's (UTC); entries beyond count are zero.
struct PowerOnSchedule {
    int32_t count;      // entries used, at most 100
    int32_t enabled;    // 0 switches the wake-up timer off
    PowerOnEntry entry[PowerOnScheduleMaxEntries];
};
static_assert(sizeof(PowerOnSchedule) == 308, "the driver's schedule record is 308 bytes");

// One control request to the driver (144 bytes): the text is cut at size
// and at 127 characters, zero-filled, its last byte always zero.
struct HWControlRequest {
    int64_t code;
    int64_t size;
    char data[128];
};
static_assert(sizeof(HWControlRequest) == 144, "the driver's control record is 144 bytes");

// Driver requests; the size of each record is part of its number.
#define VELM_BIOS_IOCTL_POWER_ON_SET 0xc1344b13UL
#define VELM_BIOS_IOCTL_HW_CONTROL 0xc0904b01UL
static_assert(((VELM_BIOS_IOCTL_POWER_ON_SET >> 16) & 0x3FFF) == sizeof(PowerOnSchedule));
static_assert(((VELM_BIOS_IOCTL_HW_CONTROL >> 16) & 0x3FFF) == sizeof(HWControlRequest));

// Control codes that the system itself sends.
enum {
    HWControlWakeTimerOn = 0x5700,
    HWControlWakeTimerOff = 0x5701,
};

// Every request to the BIOS driver goes through one replaceable function, so
// that tests can record what would reach the driver.  Sets it and returns the
// one it replaces; NULL restores the system call.
using VELMHWBiosIoctlFn = int (*)(int fd, unsigned long request, void *arg);
VELMHWBiosIoctlFn VELMHWBiosIoctlSet(VELMHWBiosIoctlFn fn);
// One request to the BIOS driver through that function (for callers outside
// the hardware controller).
int VELMHWBiosIoctl(int fd, unsigned long request, void *arg);

// Opens the BIOS driver read-write: the descriptor (the caller closes it), or -1.
int VELMHWBiosDevOpen();
// The kernel's hardware version text, cut at the first "-j" (without one it
// keeps its line end); 0, or -1.
int VELMHWVersionGet(char *buf, int size);
// Sends one control request: over the controller's serial line on models
// with "supportuart2" (the code's command bytes only), else to the driver.
// Types 1-8 and 101-104 are accepted.  0 (the driver's result on the driver
// path), or -1.
int VELMExternalHWExternalControl(int code, int size, const char *data, int type);
// Programs the wake-up schedule (entries in local time) and switches the
// timer on or off; 0, or -1.
int VELMExternalAutoPowerOnHWSet(const PowerOnSchedule *schedule);

// The command bytes of a control code on the serial line (at most 3, into
// out); their number.
int VELMHWControlUartCommand(int code, char out[3]);
// The offset from local time to the hardware clock at `now`, split into
// whole hours and the remaining minutes (both toward zero, with the
// offset's sign; UTC+5:30 gives -5 and -30).
void VELMPowerOnClockOffset(time_t now, int *hours, int *minutes);
// One local entry moved by the clock offset; 0, or -1 (with nothing
// written) for an entry out of range or an offset of a day or more.
int VELMPowerOnEntryConvert(const PowerOnEntry *local, int hourOffset, int minuteOffset, PowerOnEntry *hw);
