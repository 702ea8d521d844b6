// The reboot command replacement of the installer: the installer started as
// "/sbin/reboot", the wake-up timer, and the system's commands replaced and
// put back.  The installer's sources that implement or use the topic include
// it; updt.h, with every topic, is for the tests and the fuzz harnesses.
#pragma once

// ---------------------------------------------------------------------------
// Reboot command replacement
// ---------------------------------------------------------------------------

#define UPDT_QOLMD_PID_FILE "/var/run/qolmd.pid"
#define UPDT_REBOOT_CMD "/sbin/reboot"
#define UPDT_POWEROFF_CMD "/sbin/poweroff"
#define UPDT_HALT_CMD "/sbin/halt"
// The BIOS driver's hardware clock read: seconds, minutes, hours first.
#define UPDT_BIOS_IOCTL_CLOCK_GET 0xC0074B05UL
enum { UPDTBiosClockSize = 7 };
static_assert(((UPDT_BIOS_IOCTL_CLOCK_GET >> 16) & 0x3FFF) == UPDTBiosClockSize);

// Started as "reboot" (the last path component exactly): stops the hardware
// event daemon, sets the wake-up timer and powers off; 0.  Any other name:
// 1; no path: -1.
int UPDTRebootMain(const char *programPath);
// Stops the daemon and sets the wake-up timer two or three minutes ahead;
// 0, or -1.
int UPDTRebootPrepare();
// The wake-up time for a current time: two minutes on, three from half a
// minute past, wrapping past midnight.
void UPDTRebootWakeTime(int hour, int minute, int second, int *wakeHour, int *wakeMinute);
// Puts the installer (the "updater" of the current directory) at
// "/sbin/reboot", keeping the system's command as "/sbin/reboot.bak"; on an
// installed system poweroff and halt become copies of that command.  0, -1,
// or the exit status of a failed copy; a failure leaves the system's
// commands in place.
int UPDTRebootCmdReplace();
// Puts the system's commands back; 0, -1, or the exit status of a failed link.
int UPDTRebootCmdRestore();

// (end: Reboot command replacement)
