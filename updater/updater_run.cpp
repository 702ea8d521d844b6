// The update run: its steps in one table, in order, with the stage letter,
// the exit code and the rollback of a failure, where a stop asked for is
// noticed and what each row is to the run's transaction (the rules of the
// table are checked when the program is built); one loop runs them over
// the run object, and every run ends in one end: the rollback where a
// failure asks for it, the undo of the staging, the backup folder's
// removal, and the failure exit.  The post-action, the commit and the
// completion are in updater_post.cpp.
#include "boot/boot.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_key_value.h"
#include "qarnc_list.h"
#include "qarnc_proc.h"
#include "servicecfg.h"
#include "updater_boot_internal.h"
#include "updater_dead_run_internal.h"
#include "updater_journal.h"
#include "updater_run_internal.h"
#include "updater_run_record.h"
#include "updater_stage_internal.h"
#include "updater_update_run.h"
#include "updt_analyze.h"
#include "updt_boot.h"
#include "updt_factory.h"
#include "updt_report.h"
#include "updt_settings.h"
#include "updt_stage.h"
#include "updt_wait.h"
#include "updt_xqc.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

using RunState = UpdateRun;

constexpr char kManutil[] = "updater_manutil";
constexpr char kBootloaderScript[] = "uboot_do_upd.sh";
constexpr char kBootloaderStep[] = "VELMRedBootUpdCheckAndApply";
constexpr char kSkipFlash[] = "noflashupdate";
constexpr char kSpecialFactoryMarker[] = ".update_velmboot1";
constexpr int kVerifyPasses = 5;
constexpr int kSpecialFactoryTries = 5;
// Boot partition 2 settles between the install and the verification.
constexpr int kSettleSeconds = 5;

// What the run looks at of the patch it reaches through the update
// directory's descriptor, whatever happens meanwhile to the path.
bool inUpdateDir(const RunState &run, const char *name)
{
    struct stat st;
    return run.updateDir && fstatat(run.updateDir.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}
int openSavedDirectory(RunState &run)
{
    run.savedDir.reset(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!run.savedDir) {
        QARNC_LOG(LOG_ERR, "fail to open current directory. errno=%d, %s", errno, strerror(errno));
        return UpdaterExitOpenCwdFailed;
    }
    return 0;
}
// Into the update directory that the start-up worked out and opened,
// through its descriptor: the children that work in it start there.
int enterUpdateDirectory(const RunState &run)
{
    if (!run.updateDir || fchdir(run.updateDir.get()) != 0) {
        if (!run.updateDir) {
            errno = run.updateDir.openErrno;
        }
        QARNC_LOG(LOG_ERR, "fail to chdir, errno = %d, %s", errno, strerror(errno));
        return UpdaterExitChdirFailed;
    }
    return 0;
}
// A small update installs only the boot images: the patch must be for this
// model, nothing else is compared.
int checkSmallUpdate(RunState &run)
{
    SystemInfo sys;
    int code = 0;
    bool ok = UPDTGetSystemInfo("/", &sys, &code) == 0;
    if (ok) {
        run.build.set(sys.buildnumber);
        const std::string path = run.updateDir.path + "/VERSION";
        const int dir = run.updateDir.get();
        char unique[129];
        // Read through the update directory's descriptor.
        if (dir < 0 || !UPDTIsVersionFileUsableAt(dir, "VERSION")) {
            QARNC_LOG(LOG_ERR, "the file [%s] is not exist", path.c_str());
            ok = false;
        } else if (QARNCFileGetKeyValueAt(dir, "VERSION", "unique", unique, sizeof(unique), 0) <= 0 ||
                   unique[0] == '\0') {
            QARNC_LOG(LOG_ERR, "Fail to Read Patch Unique");
            ok = false;
        } else if (strncmp(sys.unique, unique, 128) != 0) {
            QARNC_LOG(LOG_ERR, "Org Unique = [%s], New Unique=[%s]", sys.unique, unique);
            ok = false;
        }
    }
    if (!ok) {
        QARNC_LOG(LOG_ERR, "fail to analyze smallupdate Unique");
        return UpdaterExitUniqueMismatch;
    }
    return 0;
}
// The virtual machine cluster prepares for the upgrade, or refuses it.
int prepareVirtualMachineCluster()
{
    int code = UPDTXQCUpdateRunPrepare();
    if (code != 0) {
        QARNC_LOG(LOG_ERR, "fail to analyze xqc, error = %d", code);
    }
    return code;
}
int analyse(RunState &run)
{
    const UpdaterSettings &s = gUpdaterSettings;
    if (!s.smallUpdate && !s.groupUpdate) {
        SystemInfo sys{};
        int rc = UPDTAnalyze(run.updateDir.get(), run.updateDir.path.c_str(), s.netInstall, &run.patch, &sys);
        if (sys.buildnumber != 0) {
            run.build.set(sys.buildnumber);   // the run's records name the build the analysis read
        }
        if (rc != 0) {
            QARNC_LOG(LOG_ERR, "fail to analyze, error = %d, %s", rc, strerror(errno));
        }
        return rc;
    }
    if (s.smallUpdate) {
        return checkSmallUpdate(run);
    }
    return 0;   // a group update without -r is not analysed
}
// The patch's own tool runs as root: only when its line in the patch's
// checksum file vouches for it, and what runs is the file that was checked
// (from its descriptor).  It is given the update directory's path, so that
// path must still lead to the patch whose tool it is.  It writes for the
// run, so it keeps the run lock: a run killed meanwhile lets no other run
// start beside it.
UpdateRunNext runPerUpdateTool(RunState &run)
{
    const UpdaterSettings &s = gUpdaterSettings;
    if (!inUpdateDir(run, kManutil)) {
        return RunGoOn;
    }
    QARNC_LOG(LOG_ERR, "%s exist, execute %s", kManutil, kManutil);
    const RunUpdateDir &dir = run.updateDir;
    static const char *const names[] = {kManutil};
    QARNCFd tool[1];
    if (UPDTVerifyPatchFiles(dir.get(), dir.path.c_str(), names, 1, tool) != 0 || UPDTUpdateDirCheck(dir) != 0) {
        QARNC_LOG(LOG_ERR, "%s does not match its checksum line, not executed", kManutil);
        return UPDTRunFail(run, UpdaterExitBootTableFailed, 'A', false);
    }
    const std::string path = dir.path + "/" + kManutil;
    if (QARNCExeclFd(tool[0].get(), path.c_str(), ExecDefaultFlags | ForkKeepHeldFd, dir.path.c_str(), s.volumePath,
                     static_cast<const char *>(nullptr)) != 0) {
        QARNC_LOG(LOG_ERR, "Fail to execute %s", path.c_str());
    }
    return RunGoOn;
}
// The bootloader script decides itself whether the loader needs renewing;
// only a shell that cannot be run stops the update.  The shell opens the
// script by its name in the working folder, entered through the update
// directory's descriptor: that is the file that was checked only where
// nobody but root can put another one at the name.  The shell and the
// script keep the run lock while they work, as the run's other writers do.
UpdateRunNext runBootloaderScript(RunState &run)
{
    const UpdaterSettings &s = gUpdaterSettings;
    if (!inUpdateDir(run, kBootloaderScript)) {
        QARNC_LOG(LOG_ERR, "%s(%d): Skip bootloader update, no %s exists", kBootloaderStep, __LINE__,
                  kBootloaderScript);
        return RunGoOn;
    }
    const RunUpdateDir &dir = run.updateDir;
    static const char *const names[] = {kBootloaderScript};
    if (!UPDTPatchRunsByName(dir.get(), dir.path.c_str()) ||
        UPDTVerifyPatchFiles(dir.get(), dir.path.c_str(), names, 1, nullptr) != 0 || fchdir(dir.get()) != 0) {
        QARNC_LOG(LOG_ERR, "%s(%d): %s does not match its checksum line, not executed", kBootloaderStep, __LINE__,
                  kBootloaderScript);
        QARNC_LOG(LOG_ERR, "fail to check if the uboot update is needed");
        return UPDTRunFail(run, UpdaterExitBootTableFailed, 'P', false);
    }
    char command[4096];
    if (s.groupUpdate) {
        snprintf(command, sizeof(command), "/bin/sh %s -g", kBootloaderScript);
    } else {
        snprintf(command, sizeof(command), "/bin/sh %s", kBootloaderScript);
    }
    if (UPDTSystemAsWriter(command) < 0) {
        QARNC_LOG(LOG_ERR, "%s(%d):Execute %s Error", kBootloaderStep, __LINE__, command);
        QARNC_LOG(LOG_ERR, "fail to check if the uboot update is needed");
        return UPDTRunFail(run, UpdaterExitBootTableFailed, 'P', false);
    }
    return RunGoOn;
}
// The files of the patch that the run copies or reads must be regular
// files: a FIFO in an image's place would hold a copy, with boot partition 2
// mounted and locked, for ever.
bool patchFilesAreRegular(const RunState &run)
{
    const RunUpdateDir &dir = run.updateDir;
    auto regular = [&dir](const char *name) {
        if (UPDTIsRegularPatchFile(dir.get(), name) < 0) {
            QARNC_LOG(LOG_ERR, "%s/%s is not a regular file", dir.path.c_str(), name);
            return false;
        }
        return true;
    };
    for (const BootFileRecord &r : BootFileTable) {
        if (!regular(r.patchFile)) {
            return false;
        }
    }
    for (const char *name : {"indexdb.txz", "velmhdpack_img.txz"}) {
        if (!regular(name)) {
            return false;
        }
    }
    return true;
}
void unmountBootPartition(RunState &run)
{
    if (VELMBootPartitionUnlock() != 0) {
        QARNC_LOG(LOG_ERR, "fail to lock boot partition");
    }
    run.bootMounted = false;
}

// One try of the special factory update: true when all three files are on
// the factory partition.
bool specialFactoryTry()
{
    if (VELMFactoryPartitionLock() != 0) {
        QARNC_LOG(LOG_ERR, "Failed to mount factory partition");
        return false;
    }
    struct Copy {
        const char *source;
        const char *subdir;
    };
    static const Copy copies[] = {{"rd.gz", ""}, {"zImage", ""}, {"grub.conf", "EFI/boot/"}};
    bool copied = true;
    for (const Copy &c : copies) {
        char target[128];
        if (c.subdir[0] == '\0') {
            snprintf(target, sizeof(target), "%s/%s", VELM_BOOT_MOUNT_POINT, c.source);
        } else {
            snprintf(target, sizeof(target), "%s/%s%s", VELM_BOOT_MOUNT_POINT, c.subdir, c.source);
        }
        if (QARNCExecl("/bin/cp", ExecWriterFlags, "-af", "--", c.source, target, static_cast<const char *>(nullptr)) !=
            0) {
            QARNC_LOG(LOG_ERR, "Failed to update %s on velmboot1", c.source);
            copied = false;
            break;
        }
    }
    if (VELMFactoryPartitionUnlock() != 0) {
        QARNC_LOG(LOG_ERR, "Failed to unlock factory partition");
    }
    return copied;
}
bool specialFactoryUpdate()
{
    for (int i = 0; i < kSpecialFactoryTries; ++i) {
        if (specialFactoryTry()) {
            return true;
        }
        QARNC_LOG(LOG_INFO, "failed to specially update factory partition, retry %d", i);
    }
    return false;
}
// Puts the old images back on the mounted boot partition 2.  When they are
// not back and verified, the backup folder holds the only good copy of them
// and stays.
bool restoreBootImages(RunState &run)
{
    if (UPDTRunRestore(run, run.table, BootFileCount) == 0) {
        return true;
    }
    QARNC_LOG(LOG_ERR, "Boot partition 2 could not be restored: its old images stay in %s/%s",
              run.volume.path.c_str(), UPDT_BOOT_BACKUP_DIR);
    return false;
}
// Install and verify, at most five passes; boot partition 2 is mounted on
// entry and unmounted on every way out except a failed re-mount.
UpdateRunNext installAndVerify(RunState &run)
{
    const UpdaterSettings &s = gUpdaterSettings;
    UPDTProgressSet('P', 40);
    // The images are renewed only while the volume that holds their backup
    // and will hold the staged system is the one that was checked.
    if (UPDTVolumeCheck(run.volume) != 0) {
        unmountBootPartition(run);
        return UPDTRunFail(run, UpdaterExitBackupDirFailed, 'P', false);
    }
    for (int pass = 0; pass < kVerifyPasses; ++pass) {
        if (UPDTRunInstallPatch(run, run.table, BootFileCount, s.smallUpdate) != 0) {
            QARNC_LOG(LOG_ERR, "failed to install images");
            if (!s.groupUpdate) {
                restoreBootImages(run);
            }
            unmountBootPartition(run);
            return UPDTRunFail(run, UpdaterExitNoSpace, 'P', false);
        }
        // From the first install on, a stop puts the old images back.
        if (UPDTStopNoticed()) {
            unmountBootPartition(run);
            return UPDTRunFail(run, UpdaterExitNoSpace, 'P', true);
        }
        UPDTProgressSet('P', 60);
        if (s.smallUpdate) {
            return RunGoOn;
        }
        unmountBootPartition(run);
        UPDTWaitSeconds(kSettleSeconds);
        if (UPDTStopNoticed()) {
            return UPDTRunFail(run, UpdaterExitFlashFailed, 'P', true);
        }
        if (VELMBootPartitionLock() != 0) {
            // New, unverified images beside the old system: put the old
            // images back as after a failed verification.
            QARNC_LOG(LOG_ERR, "fail to unlock boot partition");
            UPDTStaleMountReport(VELM_BOOT_MOUNT_POINT);
            return UPDTRunFail(run, UpdaterExitFlashFailed, 'P', true);
        }
        run.bootMounted = true;
        int verified = VELMBootVerifyPatch(VELM_BOOT_MOUNT_POINT);
        if (UPDTStopNoticed()) {
            unmountBootPartition(run);
            return UPDTRunFail(run, UpdaterExitFlashFailed, 'P', true);
        }
        if (verified == 0) {
            return RunGoOn;
        }
        QARNC_LOG(LOG_ERR, "failed to verify images, retry %d", pass);
        if (s.groupUpdate) {
            unmountBootPartition(run);
            return UPDTRunFail(run, UpdaterExitFlashFailed, 'P', false);
        }
    }
    unmountBootPartition(run);
    return UPDTRunFail(run, UpdaterExitFlashFailed, 'P', true);
}
// What a dead run left is finished or undone before this run writes
// anything of its own: a run that is then refused has still repaired the
// appliance.
UpdateRunNext recoverDeadRun(RunState &run)
{
    switch (UPDTRunRepairDeadRun(run)) {
    case 0:
        return RunGoOn;
    case -1:   // boot partition 2 not checked or restored, or the recorded volume not there
    case -3:   // a record that cannot be read: nothing is written
        return UPDTRunFail(run, UpdaterExitBackupDirFailed, 'A', false);
    default:
        return UPDTRunFail(run, UpdaterExitStagingFailed, 'A', false);
    }
}

UpdateRunNext savedDirectoryStep(RunState &run)
{
    return openSavedDirectory(run) == 0 ? RunGoOn : RunStepFailed;
}

UpdateRunNext updateDirectoryStep(RunState &run)
{
    return enterUpdateDirectory(run) == 0 ? RunGoOn : RunStepFailed;
}

UpdateRunNext analysisStep(RunState &run)
{
    int rc = analyse(run);
    return rc == 0 ? RunGoOn : UPDTRunFail(run, rc, 'A', false);
}

UpdateRunNext clusterStep(RunState &run)
{
    int rc = prepareVirtualMachineCluster();
    return rc == 0 ? RunGoOn : UPDTRunFail(run, rc, 'A', false);
}

// "noflashupdate" skips the boot image steps: no progress value of stage A
// or P is written then, and nothing rolls back.
UpdateRunNext skipSwitchStep(RunState &run)
{
    if (inUpdateDir(run, kSkipFlash)) {
        QARNC_LOG(LOG_ERR, "==== Skip flash update ====");
        run.flashSkipped = 1;
    }
    return RunGoOn;
}

UpdateRunNext flashStartStep(RunState &run)
{
    QARNC_LOG(LOG_ERR, "==== Start flash update ====");
    QARNC_LOG(LOG_ERR, "This is X86 platform");
    return patchFilesAreRegular(run) ? RunGoOn : RunStepFailed;
}

// Boot partition 2's filesystem is checked before the run first writes it,
// unless the repair of a dead run has checked it already.  A partition
// that cannot be reached fails as its first mount would.
UpdateRunNext bootCheckStep(RunState &run)
{
    if (run.bootChecked) {
        return RunGoOn;
    }
    run.bootChecked = true;
    switch (UPDTRunBootPartitionCheck(false)) {
    case kBootPartitionRefused:
        return RunStepFailed;
    case kBootPartitionUnreachable:
        return UPDTRunFail(run, UpdaterExitFlashFailed, 'A', false);
    default:
        return RunGoOn;
    }
}

UpdateRunNext obsoleteArchivesStep(RunState &)
{
    static const char *const obsolete[] = {"i211Tools.tgz", "i211-tools.txz", "realtek-r8168-pg-tools.txz"};
    for (const char *name : obsolete) {
        if (VELMBootRemoveFile(name) < 0) {
            return RunStepFailed;
        }
    }
    return RunGoOn;
}

// The working table, and the directory handling again: from here on the
// run returns to the update directory.
UpdateRunNext bootTableStep(RunState &run)
{
    memcpy(run.table, BootFileTable, sizeof(run.table));
    QARNC_LOG(LOG_ERR, "The VelmBoot partitions exist.");
    run.savedDir.reset();
    int rc = openSavedDirectory(run);
    if (rc == 0) {
        rc = enterUpdateDirectory(run);
    }
    if (rc != 0) {
        return UPDTRunFail(run, rc, 'A', false);
    }
    UPDTProgressSet('A', 10);
    UPDTProgressSet('P', 0);
    return RunGoOn;
}

UpdateRunNext mountStep(RunState &run)
{
    if (VELMBootPartitionLock() != 0) {
        QARNC_LOG(LOG_ERR, "fail to unlock boot partition");
        UPDTStaleMountReport(VELM_BOOT_MOUNT_POINT);
        return RunStepFailed;
    }
    run.bootMounted = true;
    return RunGoOn;
}

UpdateRunNext initStep(RunState &run)
{
    UPDTProgressSet('P', 10);
    if (UPDTRunInitPatch(run, run.table, BootFileCount) != 0) {
        QARNC_LOG(LOG_ERR, "fail to initialize patch info");
        return RunStepFailed;
    }
    return RunGoOn;
}

UpdateRunNext backupStep(RunState &run)
{
    UPDTProgressSet('P', 30);
    if (gUpdaterSettings.groupUpdate) {
        return RunGoOn;
    }
    // The backup goes on the volume that was checked, or nowhere.
    if (UPDTVolumeCheck(run.volume) != 0) {
        return RunStepFailed;
    }
    if (UPDTRunBackup(run, run.table, BootFileCount) != 0) {
        QARNC_LOG(LOG_ERR, "failed to backup images");
        return RunStepFailed;
    }
    return RunGoOn;
}

UpdateRunNext unmountStep(RunState &run)
{
    UPDTProgressSet('P', 70);
    unmountBootPartition(run);
    return RunGoOn;
}

UpdateRunNext factoryStep(RunState &run)
{
    UPDTProgressSet('P', 80);
    run.factoryVerifyFailed = 0;
    int rc = UPDTFactoryUpgrade(&run.factoryVerifyFailed);
    if (run.factoryVerifyFailed) {
        return UPDTRunFail(run, rc, 'P', false);
    }
    if (rc != 0) {
        QARNC_LOG(LOG_ERR, "fail to upgrade factory partition");
        return RunStepFailed;
    }
    return RunGoOn;
}

UpdateRunNext specialFactoryStep(RunState &run)
{
    if (gUpdaterSettings.groupUpdate && inUpdateDir(run, kSpecialFactoryMarker) && !specialFactoryUpdate()) {
        QARNC_LOG(LOG_ERR, "fail to specially upgrade factory partition");
        return RunStepFailed;
    }
    return RunGoOn;
}

UpdateRunNext biosStep(RunState &run)
{
    if (UPDTBiosUpgrade(run.updateDir) == -1) {
        QARNC_LOG(LOG_ERR, "fail to upgrade BIOS");
        return RunStepFailed;
    }
    return RunGoOn;
}

UpdateRunNext flashFinishStep(RunState &run)
{
    UPDTProgressSet('P', 100);
    QARNC_LOG(LOG_ERR, "==== Finish flash update ====");
    run.flashSkipped = 0;
    return RunGoOn;
}

// Takes "orx-upgrade" out of the runtime custom list of every package
// service that has it.  Failures are logged and change nothing of the run.
void resetPackageServices()
{
    static const char kEntry[] = "orx-upgrade";
    SzList *services = QARNCSzListAlloc(1024);
    SzList *custom = QARNCSzListAlloc(1024);
    if (services == nullptr || custom == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to alloc list" QARNC_ERR_FMT, QARNC_ERR_ARGS);
    } else if (VELMServiceEnum(&services) < 0) {
        QARNC_LOG(LOG_ERR, "Failed to enum service" QARNC_ERR_FMT, QARNC_ERR_ARGS);
    } else {
        for (int i = 0; i < services->nItem; ++i) {
            const char *name = QARNCSzListGet(services, i);
            if (name == nullptr || name[0] == '\0' || !VELMServiceIsPackage(name)) {
                continue;
            }
            QARNCSzListClear(custom);
            if (VELMServiceCfgConfigInfoGet(name, ServiceCfgInfoCustom, &custom) < 0) {
                QARNC_LOG(LOG_ERR, "Failed to get info of %s" QARNC_ERR_FMT, name, QARNC_ERR_ARGS);
                continue;
            }
            int at = QARNCSzListFind(custom, kEntry);
            if (at < 0) {
                continue;
            }
            if (QARNCSzListRemove(custom, at) == nullptr ||
                VELMServiceCfgConfigInfoSet(name, ServiceCfgInfoCustom, custom) < 0) {
                QARNC_LOG(LOG_ERR, "Failed to reset %s" QARNC_ERR_FMT, name, QARNC_ERR_ARGS);
            }
        }
    }
    QARNCSzListFree(services);
    QARNCSzListFree(custom);
}
// One build needs the custom "orx-upgrade" entry taken out of the package
// services after a failed update; every other build only says so.
void lookAtBuildAfterFailure()
{
    char build[16];
    if (QARNCFileGetKeyValue("/etc.defaults/VERSION", "buildnumber", build, sizeof(build), 0) <= 0) {
        QARNC_LOG(LOG_ERR, "Failed to get build number" QARNC_ERR_FMT, QARNC_ERR_ARGS);
        return;
    }
    if (strcmp(build, "7135") != 0) {
        QARNC_LOG(LOG_ERR, "No need to reset reason for v.%s ", build);
        return;
    }
    QARNC_LOG(LOG_ERR, "Start reset reason for v.%s ", build);
    resetPackageServices();
}
// Every run ends here, after what its end undid: back to the saved
// directory, the failure line of a failed run, the record of the run in
// progress where nothing is left to repair, a flush of the root filesystem
// and the stage letter with 0 or the negative code.
int failureExit(RunState &run)
{
    if (run.savedDir) {
        if (fchdir(run.savedDir.get()) != 0) {
            run.code = UpdaterExitReturnCwdFailed;
        }
        run.savedDir.reset();
    }
    if (run.code != 0) {
        lookAtBuildAfterFailure();
        char message[256];
        snprintf(message, sizeof(message), "Failed to accomplish the update! (errno = %d)", run.code);
        QARNC_LOG(LOG_ERR, "%s", message);
        UPDTLogAppend(message);
    }
    // A run that leaves no backup folder leaves nothing for a later run to
    // repair: the record of the run in progress goes.
    UPDTRunRecordSettle(run.volume.fd.get());
    if (UPDTSyncRootFs() != 0) {
        QARNC_LOG(LOG_ERR, "Failed to flush root fs");
    }
    UPDTProgressSet(run.stage, -run.code);
    return run.code;
}
// After a late failure: the old images back on boot partition 2.  True
// when they are back and verified; otherwise the backup folder is the only
// copy of them and stays.
bool rollBackBootPartition(RunState &run)
{
    if (VELMBootPartitionLock() != 0) {
        QARNC_LOG(LOG_ERR, "fail to rollback flash (mount)");
        UPDTStaleMountReport(VELM_BOOT_MOUNT_POINT);
        return false;
    }
    bool restored = restoreBootImages(run);
    if (!restored) {
        QARNC_LOG(LOG_ERR, "fail to rollback flash (restore)");
    }
    if (VELMBootPartitionUnlock() != 0) {
        QARNC_LOG(LOG_ERR, "fail to rollback flash (unmount)");
    }
    return restored;
}
// The one end of every run: the rollback that a failure asks for (never
// once the commit is on the disk), the undo of a staging still open, and
// the removal of the backup folder where the run leaves nothing that a
// later run needs: after a completion, or after a rollback that put the old
// images back (or had nothing to put back).  A failure exit alone keeps
// the backup folder, and an undo that left an entry keeps the journal that
// names it.
int endRun(RunState &run, UpdateRunNext next)
{
    const UpdaterSettings &s = gUpdaterSettings;
    if (next == RunRollback && run.committed) {
        QARNC_LOG(LOG_ERR, "the staging is committed: boot partition 2 keeps the new images");
        next = RunFailure;
    }
    bool removeBackup = next == RunGoOn;
    if (next == RunRollback) {
        removeBackup = run.flashSkipped || s.groupUpdate || rollBackBootPartition(run);
    }
    if (UPDTRunStagingUndo(run) != 0) {
        removeBackup = false;
    }
    // A run that skipped the boot images never wrote boot partition 2: a
    // finished backup there is a dead run's, the only good copy of its old
    // images, and stays for the next run that writes them.
    if (removeBackup && run.flashSkipped && UPDTRunBackupFinished(run) != 0) {
        removeBackup = false;
    }
    // Copied sources that a removal failed to remove (after the commit, or
    // in the repair of a dead run's) are kept for the next run: where the
    // run leaves no backup folder of its own for a later run, one holds a
    // journal that names them, and the record of the run in progress stays.
    if (!run.leftSources.empty()) {
        QARNCFd standing;
        const bool folderStays = !removeBackup && (run.backup || !run.volume.fd ||
                                                   UPDTRecordFolderOpen(run.volume.fd.get(), UPDT_BOOT_BACKUP_DIR,
                                                                        standing) != RecordRead::None);
        if (folderStays) {
            for (const StagedMove &m : run.leftSources) {
                QARNC_LOG(LOG_ERR, "%s was copied and could not be removed: it stays", m.origin.c_str());
            }
        } else {
            (void)UPDTRunBackupKeepSources(run);
            removeBackup = false;
        }
    }
    if (removeBackup) {
        int rc = UPDTRunBackupRemove(run);
        if (rc != 0) {
            QARNC_LOG(LOG_ERR, "fail to remove %s/%s [%d]", run.volume.path.c_str(), UPDT_BOOT_BACKUP_DIR, rc);
        }
    }
    return failureExit(run);
}

// The update run, in order.  A step that fails in more than one way (the
// analysis, the install and verify passes, the factory verification flag)
// says its code, letter and rollback itself (kOwnCode).
constexpr RunStep kRunSteps[] = {
    {'A', "saved directory", savedDirectoryStep, UpdaterExitOpenCwdFailed, false, false, StopCheck::None, RowRole::Plain},
    {'A', "what a dead run left", recoverDeadRun, kOwnCode, false, false, StopCheck::None, RowRole::Repair},
    {'A', "update directory", updateDirectoryStep, UpdaterExitChdirFailed, false, false, StopCheck::None, RowRole::Plain},
    {'A', "analysis", analysisStep, kOwnCode, false, false, StopCheck::None, RowRole::Plain},
    {'A', "virtual machine cluster", clusterStep, kOwnCode, false, false, StopCheck::None, RowRole::Plain},
    {'A', "per-update tool", runPerUpdateTool, UpdaterExitBootTableFailed, false, false, StopCheck::None, RowRole::Writes},
    {'A', "skip switch", skipSwitchStep, std::nullopt, false, false, StopCheck::None, RowRole::Plain},
    {'A', "patch files", flashStartStep, UpdaterExitBootTableFailed, false, true, StopCheck::None, RowRole::Plain},
    {'A', "boot partition check", bootCheckStep, UpdaterExitBackupDirFailed, false, true, StopCheck::None, RowRole::Writes},
    {'A', "obsolete archives", obsoleteArchivesStep, UpdaterExitFlashFailed, false, true, StopCheck::After, RowRole::Writes},
    {'A', "boot file table", bootTableStep, kOwnCode, false, true, StopCheck::None, RowRole::Plain},
    {'P', "bootloader script", runBootloaderScript, UpdaterExitBootTableFailed, false, true, StopCheck::After, RowRole::Writes},
    {'P', "mount", mountStep, UpdaterExitFlashFailed, false, true, StopCheck::None, RowRole::Plain},
    {'P', "boot file table of the patch", initStep, UpdaterExitBootTableFailed, false, true, StopCheck::After, RowRole::Plain},
    {'P', "backup", backupStep, UpdaterExitBackupDirFailed, false, true, StopCheck::After, RowRole::Writes},
    {'P', "install and verify", installAndVerify, kOwnCode, true, true, StopCheck::None, RowRole::Writes},
    {'P', "unmount", unmountStep, std::nullopt, false, true, StopCheck::None, RowRole::Plain},
    {'P', "factory partition", factoryStep, UpdaterExitFlashFailed, true, true, StopCheck::None, RowRole::Writes},
    {'P', "special factory partition", specialFactoryStep, UpdaterExitFlashFailed, true, true, StopCheck::None, RowRole::Writes},
    {'P', "BIOS", biosStep, UpdaterExitFlashFailed, true, true, StopCheck::After, RowRole::Writes},
    {'P', "finish of the boot images", flashFinishStep, std::nullopt, false, true, StopCheck::None, RowRole::Plain},
    {'C', "post-action", UPDTRunPostAction, UpdaterExitStagingFailed, true, false, StopCheck::Before, RowRole::Writes},
    {'C', "commit", UPDTRunCommitStep, UpdaterExitStagingFailed, true, false, StopCheck::None, RowRole::Commit},
    {'R', "completion", UPDTRunComplete, std::nullopt, false, false, StopCheck::None, RowRole::Plain},
};
static_assert(UPDTRunStepsBroken(kRunSteps) == nullptr, "the update run's table breaks a rule of step tables");

UpdateRunNext failAs(RunState &run, const RunStep &step)
{
    if (!step.code.has_value() || *step.code == kOwnCode) {
        // Such a row never fails as its row says: a failure that reached
        // here would be no failure at all without a code of its own.
        QARNC_LOG(LOG_ERR, "the step \"%s\" failed without a code of its own", step.what);
        return UPDTRunFail(run, UpdaterExitFlashFailed, step.letter, false);
    }
    return UPDTRunFail(run, *step.code, step.letter, step.rollback);
}

// Every step in order, each under its stage letter; the first failure ends
// the run, with boot partition 2 unmounted where the step left it mounted.
UpdateRunNext runSteps(RunState &run)
{
    for (const RunStep &step : kRunSteps) {
        if (step.flash && run.flashSkipped) {
            continue;
        }
        run.stage = step.letter == 'R' && gUpdaterSettings.finalLetterS ? 'S' : step.letter;
        UpdateRunNext next = step.stop == StopCheck::Before && UPDTStopNoticed() ? failAs(run, step) : RunGoOn;
        if (next == RunGoOn) {
            next = step.run(run);
        }
        if (next == RunStepFailed) {
            next = failAs(run, step);
        }
        if (next == RunGoOn && step.stop == StopCheck::After && UPDTStopNoticed()) {
            next = failAs(run, step);
        }
        if (next != RunGoOn) {
            if (run.bootMounted) {
                unmountBootPartition(run);
            }
            return next;
        }
    }
    return RunGoOn;
}

}  // namespace

UpdateRunNext UPDTRunFail(UpdateRun &run, int code, char stage, bool rollback)
{
    if (code == 0) {
        QARNC_LOG(LOG_ERR, "a step failed with the code of a success: it fails with %d", UpdaterExitFlashFailed);
        code = UpdaterExitFlashFailed;
    }
    run.code = code;
    run.stage = stage;
    return rollback ? RunRollback : RunFailure;
}

std::span<const RunStep> UPDTRunSteps()
{
    return kRunSteps;
}

int UPDTUpdateRun(UpdaterPlaces places)
{
    UpdateRun run;
    run.volume = std::move(places.volume);
    run.updateDir = std::move(places.updateDir);
    return endRun(run, runSteps(run));
}
