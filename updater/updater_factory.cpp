// The factory partition (boot-disk partition 1) and the BIOS: the update
// run's two steps after the boot images, and the short-cut modes -f and -b.
#include "boot/boot.h"
#include "external/hw.h"
#include "qarnc_cksum.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"
#include "qarnc_list.h"
#include "qarnc_proc.h"
#include "updt_analyze.h"
#include "updt_boot.h"
#include "updt_factory.h"
#include "updt_lock.h"
#include "updt_settings.h"
#include "updt_stop.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr int kFactoryTries = 5;
constexpr char kModuleName[] = "phy_alloc.ko";
constexpr char kMemDevice[] = "/dev/mem";
// What the BIOS step changes while it runs, noted in the run lock's
// root-only folder: the next holder of the lock puts it back when this run
// dies meanwhile.
constexpr char kSavedPanic[] = UPDT_RUN_STATE_DIR "/hardlockup_panic";
constexpr char kModuleLoaded[] = UPDT_RUN_STATE_DIR "/" UPDT_BIOS_MODULE ".loaded";

// The short text of a kernel entry (a number), without its line end;
// false when it cannot be read or is no number.
bool readNumber(const char *path, char *out, size_t size)
{
    QARNCFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    ssize_t n = QARNCProcRead(fd.get(), out, size - 1);
    if (n <= 0) {
        return false;
    }
    out[n] = '\0';
    out[strcspn(out, "\n")] = '\0';
    if (out[0] == '\0') {
        return false;
    }
    for (const char *p = out; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
    }
    return true;
}

// The old setting that the BIOS step of a dead run noted, as the switch
// takes it: "0" or "1" (one line end may follow) in root's own regular
// file.  The kernel takes no other value for the switch, so any other note
// tells nothing of what to put back; why says what is wrong with it.
enum class PanicNote { Absent, Value, Unusable };

PanicNote readPanicNote(char &value, const char *&why)
{
    why = "is not root's own regular file";
    QARNCFd fd(open(kSavedPanic, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return errno == ENOENT ? PanicNote::Absent : PanicNote::Unusable;
    }
    struct stat st;
    bool usable = fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0;
    // One byte more than the longest good note: a longer one is refused
    // without being read to its end.
    char text[3] = {};
    ssize_t n = 0;
    if (usable) {
        why = "holds neither 0 nor 1";
        while (n < static_cast<ssize_t>(sizeof(text))) {
            ssize_t got = QARNCProcRead(fd.get(), text + n, sizeof(text) - n);
            if (got <= 0) {
                break;
            }
            n += got;
        }
        usable = (n == 1 || (n == 2 && text[1] == '\n')) && (text[0] == '0' || text[0] == '1');
    }
    value = text[0];
    return usable ? PanicNote::Value : PanicNote::Unusable;
}

void unloadModule()
{
    (void)QARNCExec("/sbin/rmmod", UPDT_BIOS_MODULE, nullptr, nullptr, nullptr);
    unlink(kModuleLoaded);
}

// The flash tool's exit status as the installer reads it.
int flashStatusResult(int status, const char *command)
{
    int code;
    if (status == -1) {
        code = -1;   // no shell was started
    } else if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
        switch (code) {
        case 0:
        case 4:
            return 0;
        case 3:
            QARNC_LOG(LOG_ERR, "Can't find BIOS image, skip BIOS updating.");
            return 0;
        case 20:
            QARNC_LOG(LOG_ERR,
                      "No match name in Multi-FD, did you forget to customize platform.ini? skip BIOS updating.");
            return 0;
        default:
            break;
        }
    } else {
        // Ended by a signal: never "flashed", whatever the status word's
        // exit byte reads.  Shown the way a shell shows it.
        code = 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    QARNC_ERR(VelmErrOperationFailed);
    QARNC_LOG(LOG_ERR, "%s failed! %d", command, code);
    return -1;
}

// Steps 2 to 8 of the BIOS step: everything between finding the kit and
// unloading the module.
int flashWithKit(const char *module, const RunUpdateDir &dir)
{
    // The kit is run as root from the update directory, the tool by its
    // name in the working folder, where it reads its configuration: only
    // files that the patch's own checksum file vouches for, in a folder
    // where nobody but root can put others at their names meanwhile.
    static const char *const kit[] = {UPDT_BIOS_TOOL, UPDT_BIOS_CONFIG};
    if (!UPDTPatchRunsByName(dir.get(), dir.path.c_str()) ||
        UPDTVerifyPatchFiles(dir.get(), dir.path.c_str(), kit, 2, nullptr) != 0 || fchdir(dir.get()) != 0) {
        QARNC_LOG(LOG_ERR, "flash kit not verified by %s", UPDT_CHECKSUM_FILE);
        return -1;
    }
    if (mknod(kMemDevice, S_IFCHR | 0640, makedev(1, 1)) != 0 && errno != EEXIST) {
        QARNC_LOG(LOG_ERR, "fail to mknod /dev/mem, errno=%d", errno);
        return -1;
    }
    // Noted first: a run that dies once it is loaded has loaded it.
    if (QARNCFileReplaceWith(kModuleLoaded, "", 0) != 0) {
        QARNC_LOG(LOG_ERR, "cannot note %s" QARNC_ERR_FMT, kModuleLoaded, QARNC_ERR_ARGS);
    }
    if (QARNCExec("/sbin/insmod", module, nullptr, nullptr, nullptr) != 0) {
        QARNC_LOG(LOG_ERR, "insert module failed!");
        return -1;
    }
    if (VELMBootESPMount(1) != 0) {
        QARNC_LOG(LOG_ERR, "fail to mount ESP");
        UPDTStaleMountReport(VELM_ESP_MOUNT_POINT);
        return -1;
    }
    char before[16];
    if (readNumber(UPDT_HARDLOCKUP_PANIC, before, sizeof(before)) &&
        QARNCFileReplaceWith(kSavedPanic, before, strlen(before)) != 0) {
        QARNC_LOG(LOG_ERR, "cannot note %s" QARNC_ERR_FMT, kSavedPanic, QARNC_ERR_ARGS);
    }
    if (UPDTWriteFile(UPDT_HARDLOCKUP_PANIC, "0") != 0) {
        QARNC_LOG(LOG_ERR, "fail to disable hardlockup_panic");
    }
    char command[64];
    snprintf(command, sizeof(command), "./%s -BIOS -ALL -N", UPDT_BIOS_TOOL);
    // A stop asked for by now skips the flash.  Once the tool runs it is
    // waited for to its end; system() ignores an interrupt in the installer
    // meanwhile, as it always has.
    int result = UPDTStopNoticed() ? -1 : flashStatusResult(UPDTSystemAsWriter(command), command);
    // Back on whatever the tool did.
    if (UPDTWriteFile(UPDT_HARDLOCKUP_PANIC, "1") != 0) {
        QARNC_LOG(LOG_ERR, "fail to enable hardlockup_panic");
    } else {
        unlink(kSavedPanic);
    }
    if (VELMBootESPMount(0) != 0) {
        QARNC_LOG(LOG_ERR, "fail to umount ESP");
    }
    return result;
}

bool factoryCheckFails(const char *dir)
{
    int rc = QARNCCksumCheckDir(dir);
    if (rc != 0) {
        syslog(LOG_ERR, "%s(%d): fail to verify checksum.", "VELMFactoryVerifyPatch", __LINE__);
        return true;
    }
    return false;
}

}  // namespace

int UPDTWriteFile(const char *path, const char *text)
{
    if (path == nullptr || text == nullptr) {
        QARNC_LOG(LOG_ERR, "parameter error\n");
        return -1;
    }
    FILE *fp = fopen(path, "we");
    if (fp == nullptr) {
        QARNC_LOG(LOG_ERR, "cannot open file\n");
        return -1;
    }
    size_t len = strlen(text);
    bool written = fwrite(text, 1, len, fp) == len;
    // A kernel entry refuses the text only when stdio hands it over, at the
    // flush or the close.
    written = fflush(fp) == 0 && written;
    written = fclose(fp) == 0 && written;
    if (!written) {
        QARNC_LOG(LOG_ERR, "can't write content, %s %zu\n", text, len);
        return -1;
    }
    return 0;
}

int UPDTVerifyPatchFiles(int dir, const char *shown, const char *const names[], int count, QARNCFd *fds)
{
    if (dir < 0 || shown == nullptr || (names == nullptr && count > 0) || count < 0) {
        QARNC_LOG(LOG_ERR, "parameter error");
        return -1;
    }
    const std::string checksum = std::string(shown) + "/" + UPDT_CHECKSUM_FILE;
    int result = 0;
    for (int i = 0; i < count && result == 0; ++i) {
        const char *name = names[i];
        if (name == nullptr) {
            QARNC_LOG(LOG_ERR, "parameter error");
            result = -1;
            break;
        }
        // Only root's own file, closed to others, is what it is when it is
        // checked and when it is used.
        QARNCFd file(QARNCFileOpenAt(dir, name, O_RDONLY, S_IFREG));
        struct stat st;
        if (!file || fstat(file.get(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
            st.st_nlink != 1) {
            if (file) {
                errno = EPERM;
            }
            QARNC_LOG(LOG_ERR, "%s/%s is not root's own file, closed to others [%m]", shown, name);
            result = -1;
            break;
        }
        SzList *lines = QARNCSzListAlloc(0);
        if (lines == nullptr) {
            result = -1;
            break;
        }
        int found = QARNCCksumLinesFindAt(dir, UPDT_CHECKSUM_FILE, name, 0, &lines);
        if (found < 0) {
            QARNC_LOG(LOG_ERR, "cannot read %s for %s" QARNC_ERR_FMT, checksum.c_str(), name, QARNC_ERR_ARGS);
            result = -1;
        } else if (found != 1) {
            // None, or two lines that could each vouch for another content.
            QARNC_LOG(LOG_ERR, "%s has %d lines in %s, not one", name, found, checksum.c_str());
            result = -1;
        } else {
            int rc = QARNCCksumCheckEntryFd(file.get(), QARNCSzListGet(lines, 0));
            if (rc != 0) {
                QARNC_LOG(LOG_ERR, "%s/%s does not match its line in %s [0x%04X]", shown, name, UPDT_CHECKSUM_FILE, rc);
                result = -1;
            }
        }
        QARNCSzListFree(lines);
        if (result == 0 && fds != nullptr) {
            fds[i] = std::move(file);
        }
    }
    if (result != 0 && fds != nullptr) {
        for (int i = 0; i < count; ++i) {
            fds[i].reset();
        }
    }
    return result;
}

bool UPDTPatchRunsByName(int dir, const char *shown)
{
    struct stat st;
    if (fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        QARNC_LOG(LOG_ERR, "%s is not root's own folder, closed to others: no program of it runs by its name there",
                  shown != nullptr ? shown : "");
        return false;
    }
    return true;
}

int UPDTFactoryNeedUpgrade()
{
    char version[32];
    if (VELMHWVersionGet(version, sizeof(version)) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to get HW version");
    } else {
        QARNC_LOG(LOG_ERR, "This model %s needs no factory upgrade", version);
    }
    return 0;
}

int VELMFactoryVerifyPatch(int mask)
{
    if (mask <= 0) {
        syslog(LOG_ERR, "%s(%d): invalid parameters.", "VELMFactoryVerifyPatch", __LINE__);
        return -1;
    }
    if (mask & 1) {
        char dir[64];
        snprintf(dir, sizeof(dir), "%s/%s", VELM_BOOT_MOUNT_POINT, "EFI/boot/");
        if (factoryCheckFails(dir)) {
            return -1;
        }
    }
    if (mask >= 2 && factoryCheckFails(VELM_BOOT_MOUNT_POINT)) {
        return -1;
    }
    return 0;
}

int UPDTFactoryUpgrade(int *verifyFailed)
{
    if (verifyFailed == nullptr) {
        QARNC_LOG(LOG_ERR, "Error parameter");
        return UpdaterExitFlashFailed;
    }
    *verifyFailed = 0;
    int result = 0;
    for (int attempt = 0; attempt < kFactoryTries; ++attempt) {
        int mask = UPDTFactoryNeedUpgrade();
        if (mask == 0) {
            return 0;
        }
        if (mask < 0) {
            QARNC_LOG(LOG_INFO, "failed to update factory partition, retry %d", attempt);
            result = mask;
            continue;
        }
        if (VELMFactoryPartitionLock() != 0) {
            QARNC_LOG(LOG_ERR, "Failed to mount factory partition");
            result = UpdaterExitFlashFailed;
            continue;
        }
        int rc = VELMFactoryVerifyPatch(mask);
        VELMFactoryPartitionUnlock();
        if (rc == 0) {
            return 0;
        }
        QARNC_LOG(LOG_ERR, "failed to verify images, retry %d", attempt);
        if (gUpdaterSettings.groupUpdate) {
            *verifyFailed = 1;
            return UpdaterExitFlashFailed;
        }
        result = UpdaterExitFlashFailed;
    }
    return result;
}

int UPDTBiosUpgrade(const RunUpdateDir &dir)
{
    char module[64];
    snprintf(module, sizeof(module), "/lib/modules/%s", kModuleName);
    int result = 0;
    // The kit is looked for in the update directory through its descriptor.
    auto inPatch = [&dir](const char *name) {
        struct stat st;
        return dir && fstatat(dir.get(), name, &st, 0) == 0;
    };
    if (!inPatch(UPDT_BIOS_CONFIG) || !inPatch(UPDT_BIOS_TOOL) || access(module, F_OK) != 0) {
        QARNC_LOG(LOG_ERR, "Bios upgrade needed file not exist, skip BIOS updating");
    } else {
        result = flashWithKit(module, dir);
    }
    // Also when it was never loaded: a module left behind by an earlier,
    // broken run goes too.
    unloadModule();
    return result;
}

void UPDTBiosStepLeftoversClear()
{
    char value = 0;
    const char *why = nullptr;
    switch (readPanicNote(value, why)) {
    case PanicNote::Absent:
        break;
    case PanicNote::Value: {
        const char saved[2] = {value, '\0'};
        QARNC_LOG(LOG_ERR, "a run that died in its BIOS step left %s changed: it is set back to %s",
                  UPDT_HARDLOCKUP_PANIC, saved);
        if (UPDTWriteFile(UPDT_HARDLOCKUP_PANIC, saved) == 0) {
            unlink(kSavedPanic);
        } else {
            QARNC_LOG(LOG_ERR, "fail to enable hardlockup_panic");
        }
        break;
    }
    case PanicNote::Unusable:
        // Kept, such a note would be tried again by every holder of the
        // lock; the switch gets the value a BIOS step leaves it at.
        QARNC_LOG(LOG_ERR,
                  "a run that died in its BIOS step left %s changed, and its note %s %s: the note is removed and "
                  "the setting is set to 1",
                  UPDT_HARDLOCKUP_PANIC, kSavedPanic, why);
        if (remove(kSavedPanic) != 0) {
            QARNC_LOG(LOG_ERR, "cannot remove %s: %s", kSavedPanic, strerror(errno));
        }
        if (UPDTWriteFile(UPDT_HARDLOCKUP_PANIC, "1") != 0) {
            QARNC_LOG(LOG_ERR, "fail to enable hardlockup_panic");
        }
        break;
    }
    if (access(kModuleLoaded, F_OK) == 0) {
        QARNC_LOG(LOG_ERR, "a run that died in its BIOS step left the %s module loaded: it is unloaded",
                  UPDT_BIOS_MODULE);
        unloadModule();
    }
}

int UPDTFactoryMode()
{
    int verifyFailed = 0;
    return UPDTFactoryUpgrade(&verifyFailed);
}

int UPDTBiosMode(const UpdaterPlaces &places)
{
    if (UPDTBiosUpgrade(places.updateDir) == -1) {
        QARNC_LOG(LOG_ERR, "fail to upgrade BIOS");
        return UpdaterExitFlashFailed;
    }
    return UpdaterExitSuccess;
}
