// The installer standing in for the system's reboot command during an
// update: started as "reboot" it stops the hardware event daemon, sets the
// wake-up timer a little ahead and powers off, so that the appliance comes
// back by a cold start.  The replacement keeps the system's own command as
// "/sbin/reboot.bak" and the restore puts it back.
#include "external/hw.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_proc.h"
#include "updt_reboot.h"
#include "updt_wait.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr char kInitrd[] = "/initrd";
constexpr char kBackup[] = UPDT_REBOOT_CMD ".bak";

bool installedSystem()
{
    struct stat st;
    return lstat(kInitrd, &st) == 0;
}

bool present(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

// The exit status of the program, or -1 when it was not started or was
// ended by a signal.
int copyCommand(const char *src, const char *dst)
{
    return QARNCExecl("/bin/cp", ExecInPlaceFlags, "-af", src, dst, static_cast<const char *>(nullptr));
}

int linkCommand(const char *target, const char *path)
{
    return QARNCExecl("/bin/ln", ExecInPlaceFlags, "-s", target, path, static_cast<const char *>(nullptr));
}

// The backup name is taken only when free: a second replacement must not
// put the installer's copy over the system's own command.
int renameNoReplace(const char *from, const char *to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    if (present(to)) {
        errno = EEXIST;
        return -1;
    }
    return rename(from, to);
}

// Undoes a replacement that failed after the backup: what was put at the
// three paths goes, the system's command comes back, and poweroff and halt
// become links to it again, as the restore makes them.
void undoReplace(bool removedPoweroff, bool removedHalt)
{
    if (unlink(UPDT_REBOOT_CMD) != 0 && errno != ENOENT) {
        QARNC_LOG(LOG_ERR, "failed to remove %s: %m", UPDT_REBOOT_CMD);
    }
    if (rename(kBackup, UPDT_REBOOT_CMD) != 0) {
        QARNC_LOG(LOG_ERR, "failed to restore reboot binary.");
    }
    const struct {
        bool removed;
        const char *path;
    } links[] = {{removedPoweroff, UPDT_POWEROFF_CMD}, {removedHalt, UPDT_HALT_CMD}};
    for (const auto &l : links) {
        if (!l.removed) {
            continue;
        }
        if (unlink(l.path) != 0 && errno != ENOENT) {
            QARNC_LOG(LOG_ERR, "failed to remove %s: %m", l.path);
        }
        if (linkCommand(UPDT_REBOOT_CMD, l.path) != 0) {
            QARNC_LOG(LOG_ERR, "failed to restore %s.", l.path + strlen("/sbin/"));
        }
    }
}

// The time now: the system clock on an installed system, the hardware clock
// on a network install.  0, or -1.
int currentTime(int *hour, int *minute, int *second)
{
    if (installedSystem()) {
        time_t now = time(nullptr);
        struct tm tm;
        if (localtime_r(&now, &tm) == nullptr) {
            QARNC_LOG(LOG_ERR, "Failed to get current time.");
            return -1;
        }
        *hour = tm.tm_hour;
        *minute = tm.tm_min;
        *second = tm.tm_sec;
        return 0;
    }
    QARNCFd fd(VELMHWBiosDevOpen());
    if (!fd) {
        QARNC_LOG(LOG_ERR, "Failed to get device.");
        return -1;
    }
    unsigned char clock[UPDTBiosClockSize] = {};
    if (VELMHWBiosIoctl(fd.get(), UPDT_BIOS_IOCTL_CLOCK_GET, clock) < 0) {
        QARNC_LOG(LOG_ERR, "Failed to get current time.");
        return -1;
    }
    *second = clock[0];
    *minute = clock[1];
    *hour = clock[2];
    return 0;
}

}  // namespace

void UPDTRebootWakeTime(int hour, int minute, int second, int *wakeHour, int *wakeMinute)
{
    minute += 2;
    if (second > 29) {
        minute += 1;
    }
    if (minute > 59) {
        minute -= 60;
        hour += 1;
    }
    if (hour > 23) {
        hour -= 24;
    }
    if (wakeHour != nullptr) {
        *wakeHour = hour;
    }
    if (wakeMinute != nullptr) {
        *wakeMinute = minute;
    }
}

int UPDTRebootPrepare()
{
    int pid = QARNCProcPidFileRead(UPDT_QOLMD_PID_FILE);
    if (pid > 0) {
        bool ended = false;
        for (int left = 5; left >= 1; --left) {
            if (!QARNCProcIsPidAlive(pid)) {
                ended = true;
                break;
            }
            QARNC_LOG(LOG_ERR, "Waiting for qolmd terminatation --- %d", left);
            UPDTWaitSeconds(1);
        }
        if (!ended) {
            QARNC_LOG(LOG_ERR, "Send SIGKILL to Qolmd");
            kill(pid, SIGKILL);
            UPDTWaitSeconds(3);
        }
    }

    int hour = 0, minute = 0, second = 0;
    if (currentTime(&hour, &minute, &second) != 0) {
        return -1;
    }
    PowerOnSchedule schedule;
    memset(&schedule, 0, sizeof(schedule));
    schedule.count = 1;
    schedule.enabled = 1;
    int wakeHour = 0, wakeMinute = 0;
    UPDTRebootWakeTime(hour, minute, second, &wakeHour, &wakeMinute);
    schedule.entry[0].minute = static_cast<uint8_t>(wakeMinute);
    schedule.entry[0].hour = static_cast<uint8_t>(wakeHour);
    schedule.entry[0].weekdays = 0x7F;   // every day: a time past midnight is the next day's
    if (VELMExternalAutoPowerOnHWSet(&schedule) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to set next power-on. please do it manually.");
        return -1;
    }
    return 0;
}

int UPDTRebootMain(const char *programPath)
{
    if (programPath == nullptr) {
        QARNC_LOG(LOG_ERR, "Invalid parameter.");
        return -1;
    }
    const char *slash = strrchr(programPath, '/');
    const char *name = slash != nullptr ? slash + 1 : programPath;
    if (strcmp(name, "reboot") != 0) {
        return 1;
    }
    if (UPDTRebootPrepare() == 0) {
        (void)QARNCExecl(UPDT_POWEROFF_CMD, ExecDefaultFlags, static_cast<const char *>(nullptr));
    }
    return 0;
}

int UPDTRebootCmdReplace()
{
    if (renameNoReplace(UPDT_REBOOT_CMD, kBackup) != 0) {
        QARNC_LOG(LOG_ERR, "failed to backup reboot binary.");
        return -1;
    }
    bool removedPoweroff = false, removedHalt = false;
    if (installedSystem()) {
        if (unlink(UPDT_POWEROFF_CMD) != 0) {
            QARNC_LOG(LOG_ERR, "failed to remove original poweroff.");
            undoReplace(removedPoweroff, removedHalt);
            return -1;
        }
        removedPoweroff = true;
        if (unlink(UPDT_HALT_CMD) != 0) {
            QARNC_LOG(LOG_ERR, "failed to remove original halt.");
            undoReplace(removedPoweroff, removedHalt);
            return -1;
        }
        removedHalt = true;
        int rc = copyCommand(kBackup, UPDT_POWEROFF_CMD);
        if (rc != 0) {
            QARNC_LOG(LOG_ERR, "failed to create new poweroff.");
            undoReplace(removedPoweroff, removedHalt);
            return rc;
        }
        rc = copyCommand(kBackup, UPDT_HALT_CMD);
        if (rc != 0) {
            QARNC_LOG(LOG_ERR, "failed to create new halt.");
            undoReplace(removedPoweroff, removedHalt);
            return rc;
        }
    }
    int rc = copyCommand("updater", UPDT_REBOOT_CMD);
    if (rc != 0) {
        QARNC_LOG(LOG_ERR, "failed to create new reboot.");
        undoReplace(removedPoweroff, removedHalt);
        return rc;
    }
    return 0;
}

int UPDTRebootCmdRestore()
{
    if (!present(kBackup)) {
        QARNC_LOG(LOG_ERR, "backup file does not exist.");
        return -1;
    }
    if (unlink(UPDT_REBOOT_CMD) != 0) {
        QARNC_LOG(LOG_ERR, "failed to remove replaced reboot.");
        return -1;
    }
    if (rename(kBackup, UPDT_REBOOT_CMD) != 0) {
        QARNC_LOG(LOG_ERR, "failed to restore reboot binary.");
        return -1;
    }
    if (installedSystem()) {
        if (unlink(UPDT_POWEROFF_CMD) != 0) {
            QARNC_LOG(LOG_ERR, "failed to remove replaced poweroff.");
            return -1;
        }
        if (unlink(UPDT_HALT_CMD) != 0) {
            QARNC_LOG(LOG_ERR, "failed to remove replaced halt.");
            return -1;
        }
        int rc = linkCommand(UPDT_REBOOT_CMD, UPDT_POWEROFF_CMD);
        if (rc != 0) {
            QARNC_LOG(LOG_ERR, "failed to restore poweroff.");
            return rc;
        }
        rc = linkCommand(UPDT_REBOOT_CMD, UPDT_HALT_CMD);
        if (rc != 0) {
            QARNC_LOG(LOG_ERR, "failed to restore halt.");
            return rc;
        }
    }
    return 0;
}
