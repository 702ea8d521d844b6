// The update run: its steps in one table, in order, with the stage letter
// and the progress value each writes as it starts, the failures of each
// with their exit codes and rollbacks, where a stop asked for is noticed
// and what each row is to the run's transaction (the rules of the table
// are checked when the program is built); one loop runs them over the run
// object, and every run ends in one end: the rollback where a failure asks
// for it, the undo of the staging, the backup folder's removal, and the
// report of the end.  The post-action, the commit and the completion are
// in updater_post.cpp.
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
#include "updt_lock.h"
#include "updt_report.h"
#include "updt_settings.h"
#include "updt_stage.h"
#include "updt_stop.h"
#include "updt_wait.h"
#include "updt_xqc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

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
bool inUpdateDir(const UpdateRun &run, const char *name)
{
    struct stat st;
    return run.updateDir && fstatat(run.updateDir.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}
bool openSavedDirectory(UpdateRun &run)
{
    run.savedDir.reset(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!run.savedDir) {
        QARNC_LOG(LOG_ERR, "fail to open current directory. errno=%d, %s", errno, strerror(errno));
        return false;
    }
    return true;
}
// Into the update directory that the start-up worked out and opened,
// through its descriptor: the children that work in it start there.
bool enterUpdateDirectory(const UpdateRun &run)
{
    if (!run.updateDir || fchdir(run.updateDir.get()) != 0) {
        if (!run.updateDir) {
            errno = run.updateDir.openErrno;
        }
        QARNC_LOG(LOG_ERR, "fail to chdir, errno = %d, %s", errno, strerror(errno));
        return false;
    }
    return true;
}
// A small update installs only the boot images: the patch must be for this
// model, nothing else is compared.
int checkSmallUpdate(UpdateRun &run)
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
int analyse(UpdateRun &run)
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
RunStepEnd runPerUpdateTool(UpdateRun &run)
{
    const UpdaterSettings &s = gUpdaterSettings;
    if (!inUpdateDir(run, kManutil)) {
        return RunStepDone;
    }
    QARNC_LOG(LOG_ERR, "%s exist, execute %s", kManutil, kManutil);
    const RunUpdateDir &dir = run.updateDir;
    static const char *const names[] = {kManutil};
    QARNCFd tool[1];
    if (UPDTVerifyPatchFiles(dir.get(), dir.path.c_str(), names, 1, tool) != 0 || UPDTUpdateDirCheck(dir) != 0) {
        QARNC_LOG(LOG_ERR, "%s does not match its checksum line, not executed", kManutil);
        return RunStepFailed;
    }
    const std::string path = dir.path + "/" + kManutil;
    if (QARNCExeclFd(tool[0].get(), path.c_str(), ExecDefaultFlags | ForkKeepHeldFd, dir.path.c_str(), s.volumePath,
                     static_cast<const char *>(nullptr)) != 0) {
        QARNC_LOG(LOG_ERR, "Fail to execute %s", path.c_str());
    }
    return RunStepDone;
}
// The bootloader script decides itself whether the loader needs renewing;
// only a shell that cannot be run stops the update.  The shell opens the
// script by its name in the working folder, entered through the update
// directory's descriptor: that is the file that was checked only where
// nobody but root can put another one at the name.  The shell and the
// script keep the run lock while they work, as the run's other writers do.
RunStepEnd runBootloaderScript(UpdateRun &run)
{
    const UpdaterSettings &s = gUpdaterSettings;
    if (!inUpdateDir(run, kBootloaderScript)) {
        QARNC_LOG(LOG_ERR, "%s(%d): Skip bootloader update, no %s exists", kBootloaderStep, __LINE__,
                  kBootloaderScript);
        return RunStepDone;
    }
    const RunUpdateDir &dir = run.updateDir;
    static const char *const names[] = {kBootloaderScript};
    if (!UPDTPatchRunsByName(dir.get(), dir.path.c_str()) ||
        UPDTVerifyPatchFiles(dir.get(), dir.path.c_str(), names, 1, nullptr) != 0 || fchdir(dir.get()) != 0) {
        QARNC_LOG(LOG_ERR, "%s(%d): %s does not match its checksum line, not executed", kBootloaderStep, __LINE__,
                  kBootloaderScript);
        QARNC_LOG(LOG_ERR, "fail to check if the uboot update is needed");
        return RunStepFailed;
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
        return RunStepFailed;
    }
    return RunStepDone;
}
// The files of the patch that the run copies or reads must be regular
// files: a FIFO in an image's place would hold a copy, with boot partition 2
// mounted and locked, for ever.
bool patchFilesAreRegular(const UpdateRun &run)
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
void unmountBootPartition(UpdateRun &run)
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
bool restoreBootImages(UpdateRun &run)
{
    if (UPDTRunRestore(run, run.table, BootFileCount) == 0) {
        return true;
    }
    QARNC_LOG(LOG_ERR, "Boot partition 2 could not be restored: its old images stay in %s/%s",
              run.volume.path.c_str(), UPDT_BOOT_BACKUP_DIR);
    return false;
}
// The ways the install and verify passes fail: the volume gone before the
// install, an install that failed (the old images put back directly), a
// stop after an install, a verification that failed in a group update, a
// failed re-mount and the fifth failed verification.
constexpr StepFailure kInstallFailures[] = {
    {UpdaterExitBackupDirFailed, false},
    {UpdaterExitNoSpace, false},
    {UpdaterExitNoSpace, kRollBack},
    {UpdaterExitFlashFailed, kRollBack},
    {UpdaterExitFlashFailed, false},
};
using InstallOutcome = RunOutcome<kInstallFailures>;

// Install and verify, at most five passes; boot partition 2 is mounted on
// entry and unmounted on every way out except a failed re-mount.
InstallOutcome installAndVerify(UpdateRun &run)
{
    const UpdaterSettings &s = gUpdaterSettings;
    // The images are renewed only while the volume that holds their backup
    // and will hold the staged system is the one that was checked.
    if (UPDTVolumeCheck(run.volume) != 0) {
        unmountBootPartition(run);
        return InstallOutcome::failed<UpdaterExitBackupDirFailed>();
    }
    for (int pass = 0; pass < kVerifyPasses; ++pass) {
        if (UPDTRunInstallPatch(run, run.table, BootFileCount, s.smallUpdate) != 0) {
            QARNC_LOG(LOG_ERR, "failed to install images");
            if (!s.groupUpdate) {
                restoreBootImages(run);
            }
            unmountBootPartition(run);
            return InstallOutcome::failed<UpdaterExitNoSpace>();
        }
        // From the first install on, a stop puts the old images back.
        if (UPDTStopNoticed()) {
            unmountBootPartition(run);
            return InstallOutcome::failed<UpdaterExitNoSpace, kRollBack>();
        }
        UPDTProgressSet('P', 60);
        if (s.smallUpdate) {
            return InstallOutcome::done();
        }
        unmountBootPartition(run);
        UPDTWaitSeconds(kSettleSeconds);
        if (UPDTStopNoticed()) {
            return InstallOutcome::failed<UpdaterExitFlashFailed, kRollBack>();
        }
        if (VELMBootPartitionLock() != 0) {
            // New, unverified images beside the old system: put the old
            // images back as after a failed verification.
            QARNC_LOG(LOG_ERR, "fail to unlock boot partition");
            UPDTStaleMountReport(VELM_BOOT_MOUNT_POINT);
            return InstallOutcome::failed<UpdaterExitFlashFailed, kRollBack>();
        }
        run.bootMounted = true;
        int verified = VELMBootVerifyPatch(VELM_BOOT_MOUNT_POINT);
        if (UPDTStopNoticed()) {
            unmountBootPartition(run);
            return InstallOutcome::failed<UpdaterExitFlashFailed, kRollBack>();
        }
        if (verified == 0) {
            return InstallOutcome::done();
        }
        QARNC_LOG(LOG_ERR, "failed to verify images, retry %d", pass);
        if (s.groupUpdate) {
            unmountBootPartition(run);
            return InstallOutcome::failed<UpdaterExitFlashFailed>();
        }
    }
    unmountBootPartition(run);
    return InstallOutcome::failed<UpdaterExitFlashFailed, kRollBack>();
}

// What a dead run left is finished or undone before this run writes
// anything of its own: a run that is then refused has still repaired the
// appliance.
constexpr StepFailure kDeadRunFailures[] = {{UpdaterExitBackupDirFailed, false}, {UpdaterExitStagingFailed, false}};
using DeadRunOutcome = RunOutcome<kDeadRunFailures>;

DeadRunOutcome recoverDeadRun(UpdateRun &run)
{
    switch (UPDTRunRepairDeadRun(run)) {
    case kDeadRunRepaired:
        return DeadRunOutcome::done();
    case kDeadRunBootNotRepaired:
    case kDeadRunRecordNotRead:
        return DeadRunOutcome::failed<UpdaterExitBackupDirFailed>();
    default:
        return DeadRunOutcome::failed<UpdaterExitStagingFailed>();
    }
}

RunStepEnd savedDirectoryStep(UpdateRun &run)
{
    return openSavedDirectory(run) ? RunStepDone : RunStepFailed;
}

RunStepEnd updateDirectoryStep(UpdateRun &run)
{
    return enterUpdateDirectory(run) ? RunStepDone : RunStepFailed;
}

// What the analysis refuses a patch with (the small update's check only
// with UpdaterExitUniqueMismatch): the code it gives.
constexpr StepFailure kAnalysisFailures[] = {
    {UpdaterExitMountRootFailed, false},    {UpdaterExitSystemVersionBad, false},
    {UpdaterExitPatchVersionBad, false},    {UpdaterExitSystemUniqueBad, false},
    {UpdaterExitPatchUniqueMissing, false}, {UpdaterExitBuildNotNewer, false},
    {UpdaterExitUniqueMismatch, false},     {UpdaterExitMajorTooOld, false},
    {UpdaterExitNoSpace, false},            {UpdaterExitIntermediateFirst, false},
};
using AnalysisOutcome = RunOutcome<kAnalysisFailures>;

AnalysisOutcome analysisStep(UpdateRun &run)
{
    int rc = analyse(run);
    return rc == 0 ? AnalysisOutcome::done() : AnalysisOutcome::failedWith(rc);
}

// How the virtual machine cluster refuses the upgrade: the code it gives.
constexpr StepFailure kClusterFailures[] = {
    {UpdaterExitClusterRefused, false}, {UpdaterExitClusterFailed, false}, {UpdaterExitClusterBusy, false}};
using ClusterOutcome = RunOutcome<kClusterFailures>;

ClusterOutcome clusterStep(UpdateRun &)
{
    int rc = prepareVirtualMachineCluster();
    return rc == 0 ? ClusterOutcome::done() : ClusterOutcome::failedWith(rc);
}

// "noflashupdate" skips the boot image steps: no progress value of stage A
// or P is written then, and nothing rolls back.
void skipSwitchStep(UpdateRun &run)
{
    if (inUpdateDir(run, kSkipFlash)) {
        QARNC_LOG(LOG_ERR, "==== Skip flash update ====");
        run.flashSkipped = 1;
    }
}

RunStepEnd flashStartStep(UpdateRun &run)
{
    QARNC_LOG(LOG_ERR, "==== Start flash update ====");
    QARNC_LOG(LOG_ERR, "This is X86 platform");
    return patchFilesAreRegular(run) ? RunStepDone : RunStepFailed;
}

// Boot partition 2's filesystem is checked before the run first writes it,
// unless the repair of a dead run has checked it already.  A partition
// that cannot be reached fails as its first mount would.
constexpr StepFailure kBootCheckFailures[] = {{UpdaterExitFlashFailed, false}};
using BootCheckOutcome = RunOutcome<kBootCheckFailures, true>;

BootCheckOutcome bootCheckStep(UpdateRun &run)
{
    if (run.bootChecked) {
        return RunStepDone;
    }
    run.bootChecked = true;
    switch (UPDTRunBootPartitionCheck(false)) {
    case kBootPartitionRefused:
        return RunStepFailed;
    case kBootPartitionUnreachable:
        return BootCheckOutcome::failed<UpdaterExitFlashFailed>();
    default:
        return RunStepDone;
    }
}

RunStepEnd obsoleteArchivesStep(UpdateRun &)
{
    static const char *const obsolete[] = {"i211Tools.tgz", "i211-tools.txz", "realtek-r8168-pg-tools.txz"};
    for (const char *name : obsolete) {
        if (VELMBootRemoveFile(name) < 0) {
            return RunStepFailed;
        }
    }
    return RunStepDone;
}

// The working table, and the directory handling again: from here on the
// run returns to the update directory.
constexpr StepFailure kDirectoryFailures[] = {{UpdaterExitOpenCwdFailed, false}, {UpdaterExitChdirFailed, false}};
using DirectoryOutcome = RunOutcome<kDirectoryFailures>;

DirectoryOutcome bootTableStep(UpdateRun &run)
{
    memcpy(run.table, BootFileTable, sizeof(run.table));
    QARNC_LOG(LOG_ERR, "The VelmBoot partitions exist.");
    run.savedDir.reset();
    if (!openSavedDirectory(run)) {
        return DirectoryOutcome::failed<UpdaterExitOpenCwdFailed>();
    }
    if (!enterUpdateDirectory(run)) {
        return DirectoryOutcome::failed<UpdaterExitChdirFailed>();
    }
    return DirectoryOutcome::done();
}

RunStepEnd mountStep(UpdateRun &run)
{
    if (VELMBootPartitionLock() != 0) {
        QARNC_LOG(LOG_ERR, "fail to unlock boot partition");
        UPDTStaleMountReport(VELM_BOOT_MOUNT_POINT);
        return RunStepFailed;
    }
    run.bootMounted = true;
    return RunStepDone;
}

RunStepEnd initStep(UpdateRun &run)
{
    if (UPDTRunInitPatch(run, run.table, BootFileCount) != 0) {
        QARNC_LOG(LOG_ERR, "fail to initialize patch info");
        return RunStepFailed;
    }
    return RunStepDone;
}

RunStepEnd backupStep(UpdateRun &run)
{
    if (gUpdaterSettings.groupUpdate) {
        return RunStepDone;
    }
    // The backup goes on the volume that was checked, or nowhere.
    if (UPDTVolumeCheck(run.volume) != 0) {
        return RunStepFailed;
    }
    if (UPDTRunBackup(run, run.table, BootFileCount) != 0) {
        QARNC_LOG(LOG_ERR, "failed to backup images");
        return RunStepFailed;
    }
    return RunStepDone;
}

void unmountStep(UpdateRun &run)
{
    unmountBootPartition(run);
}

// The factory partition's verification that fails in a group update ends
// the run with the factory step's result, without a rollback.
constexpr StepFailure kFactoryFailures[] = {{UpdaterExitFlashFailed, false}};
using FactoryOutcome = RunOutcome<kFactoryFailures, true>;

FactoryOutcome factoryStep(UpdateRun &run)
{
    run.factoryVerifyFailed = 0;
    int rc = UPDTFactoryUpgrade(&run.factoryVerifyFailed);
    if (run.factoryVerifyFailed) {
        return FactoryOutcome::failedWith(rc);
    }
    if (rc != 0) {
        QARNC_LOG(LOG_ERR, "fail to upgrade factory partition");
        return RunStepFailed;
    }
    return RunStepDone;
}

RunStepEnd specialFactoryStep(UpdateRun &run)
{
    if (gUpdaterSettings.groupUpdate && inUpdateDir(run, kSpecialFactoryMarker) && !specialFactoryUpdate()) {
        QARNC_LOG(LOG_ERR, "fail to specially upgrade factory partition");
        return RunStepFailed;
    }
    return RunStepDone;
}

RunStepEnd biosStep(UpdateRun &run)
{
    if (UPDTBiosUpgrade(run.updateDir) == -1) {
        QARNC_LOG(LOG_ERR, "fail to upgrade BIOS");
        return RunStepFailed;
    }
    return RunStepDone;
}

void flashFinishStep(UpdateRun &run)
{
    QARNC_LOG(LOG_ERR, "==== Finish flash update ====");
    run.flashSkipped = 0;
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
// Every run, failed or successful, ends here, after what its end undid:
// back to the saved directory, the failure line of a failed run, the record
// of the run in progress where nothing is left to repair, a flush of the
// root filesystem and the stage letter with 0 or the negative code.
int reportRunEnd(UpdateRun &run)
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
bool rollBackBootPartition(UpdateRun &run)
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
int endRun(UpdateRun &run, UpdateRunNext next)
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
    return reportRunEnd(run);
}

// The update run, in order.  A step that fails in more than one way (the
// repair of a dead run, the analysis, the install and verify passes, ...)
// returns an outcome of its own, whose failures its row lists; a row's
// progress value is written as the row starts (the install's passes and
// the decompression write theirs in their bodies).
constexpr RunStep kRunSteps[] = {
    {'A', {},  "saved directory", stepCall<savedDirectoryStep>, UpdaterExitOpenCwdFailed, false, {}, false, StopCheck::None, RowRole::Plain},
    {'A', {},  "what a dead run left", stepCall<recoverDeadRun>, kOwnCode, false, kDeadRunFailures, false, StopCheck::None, RowRole::Repair},
    {'A', {},  "update directory", stepCall<updateDirectoryStep>, UpdaterExitChdirFailed, false, {}, false, StopCheck::None, RowRole::Plain},
    {'A', {},  "analysis", stepCall<analysisStep>, kOwnCode, false, kAnalysisFailures, false, StopCheck::None, RowRole::Plain},
    {'A', {},  "virtual machine cluster", stepCall<clusterStep>, kOwnCode, false, kClusterFailures, false, StopCheck::None, RowRole::Plain},
    {'A', {},  "per-update tool", stepCall<runPerUpdateTool>, UpdaterExitBootTableFailed, false, {}, false, StopCheck::None, RowRole::Writes},
    {'A', {},  "skip switch", stepCall<skipSwitchStep>, std::nullopt, false, {}, false, StopCheck::None, RowRole::Plain},
    {'A', {},  "patch files", stepCall<flashStartStep>, UpdaterExitBootTableFailed, false, {}, true, StopCheck::None, RowRole::Plain},
    {'A', {},  "boot partition check", stepCall<bootCheckStep>, UpdaterExitBackupDirFailed, false, kBootCheckFailures, true, StopCheck::None, RowRole::Writes},
    {'A', {},  "obsolete archives", stepCall<obsoleteArchivesStep>, UpdaterExitFlashFailed, false, {}, true, StopCheck::After, RowRole::Writes},
    {'A', {},  "boot file table", stepCall<bootTableStep>, kOwnCode, false, kDirectoryFailures, true, StopCheck::None, RowRole::Plain},
    {'A', 10,  "end of the preparation", {}, std::nullopt, false, {}, true, StopCheck::None, RowRole::Plain},
    {'P', 0,   "bootloader script", stepCall<runBootloaderScript>, UpdaterExitBootTableFailed, false, {}, true, StopCheck::After, RowRole::Writes},
    {'P', {},  "mount", stepCall<mountStep>, UpdaterExitFlashFailed, false, {}, true, StopCheck::None, RowRole::Plain},
    {'P', 10,  "boot file table of the patch", stepCall<initStep>, UpdaterExitBootTableFailed, false, {}, true, StopCheck::After, RowRole::Plain},
    {'P', 30,  "backup", stepCall<backupStep>, UpdaterExitBackupDirFailed, false, {}, true, StopCheck::After, RowRole::Writes},
    {'P', 40,  "install and verify", stepCall<installAndVerify>, kOwnCode, false, kInstallFailures, true, StopCheck::None, RowRole::Writes},
    {'P', 70,  "unmount", stepCall<unmountStep>, std::nullopt, false, {}, true, StopCheck::None, RowRole::Plain},
    {'P', 80,  "factory partition", stepCall<factoryStep>, UpdaterExitFlashFailed, true, kFactoryFailures, true, StopCheck::None, RowRole::Writes},
    {'P', {},  "special factory partition", stepCall<specialFactoryStep>, UpdaterExitFlashFailed, true, {}, true, StopCheck::None, RowRole::Writes},
    {'P', {},  "BIOS", stepCall<biosStep>, UpdaterExitFlashFailed, true, {}, true, StopCheck::After, RowRole::Writes},
    {'P', 100, "finish of the boot images", stepCall<flashFinishStep>, std::nullopt, false, {}, true, StopCheck::None, RowRole::Plain},
    {'C', 0,   "post-action", stepCall<UPDTRunPostAction>, UpdaterExitStagingFailed, true, kPostActionFailures, false, StopCheck::Before, RowRole::Writes},
    {'C', {},  "commit", stepCall<UPDTRunCommitStep>, UpdaterExitStagingFailed, true, kCommitFailures, false, StopCheck::None, RowRole::Commit},
    {'C', 100, "end of the post-action", stepCall<UPDTRunPostActionEnd>, std::nullopt, false, {}, false, StopCheck::None, RowRole::Plain},
    {'R', {},  "database dump", stepCall<UPDTRunDatabaseDump>, std::nullopt, false, {}, false, StopCheck::None, RowRole::Plain},
    {'R', 0,   "completion", stepCall<UPDTRunComplete>, std::nullopt, false, {}, false, StopCheck::None, RowRole::Plain},
};
static_assert(UPDTRunStepsBroken(kRunSteps) == nullptr, "the update run's table breaks a rule of step tables");

// The way out of a row's end: the row's failure, or the one its step named.
// A failure that the row does not give is refused: in a table that keeps
// the rules (the run's own is checked when it is built) none reaches here,
// and without a code the failure would be no failure at all.
UpdateRunNext rowEnd(UpdateRun &run, const RunStep &row, RunStepResult end)
{
    switch (end.kind) {
    case RunStepResult::Done:
        return RunGoOn;
    case RunStepResult::AsRow:
        if (!row.code.has_value() || *row.code == kOwnCode) {
            QARNC_LOG(LOG_ERR, "the step \"%s\" failed without a code of its own", row.what);
            return UPDTRunFail(run, UpdaterExitFlashFailed, false);
        }
        return UPDTRunFail(run, *row.code, row.rollback);
    case RunStepResult::Own:
        if (UPDTStepFailureListed(row.own, end.failure)) {
            return UPDTRunFail(run, end.failure.code, end.failure.rollback);
        }
        break;
    case RunStepResult::Unlisted:
        break;
    }
    QARNC_LOG(LOG_ERR, "the step \"%s\" failed with %d, which its row does not list: it fails with %d", row.what,
              end.failure.code, UpdaterExitFlashFailed);
    return UPDTRunFail(run, UpdaterExitFlashFailed, false);
}

}  // namespace

UpdateRunNext UPDTRunFail(UpdateRun &run, int code, bool rollback)
{
    if (code == 0) {
        QARNC_LOG(LOG_ERR, "a step failed with the code of a success: it fails with %d", UpdaterExitFlashFailed);
        code = UpdaterExitFlashFailed;
    }
    run.code = code;
    return rollback ? RunRollback : RunFailure;
}

UpdateRunNext UPDTRunRows(UpdateRun &run, std::span<const RunStep> rows)
{
    for (const RunStep &row : rows) {
        if (row.flash && run.flashSkipped) {
            continue;
        }
        run.stage = row.letter == 'R' && gUpdaterSettings.finalLetterS ? 'S' : row.letter;
        RunStepResult end;
        if (row.stop == StopCheck::Before && UPDTStopNoticed()) {
            end.kind = RunStepResult::AsRow;
        } else {
            if (row.progress.has_value()) {
                UPDTProgressSet(run.stage, *row.progress);
            }
            if (row.step.call != nullptr) {
                end = row.step.call(run);
            }
            if (end.kind == RunStepResult::Done && row.stop == StopCheck::After && UPDTStopNoticed()) {
                end.kind = RunStepResult::AsRow;
            }
        }
        UpdateRunNext next = rowEnd(run, row, end);
        if (next != RunGoOn) {
            if (run.bootMounted) {
                unmountBootPartition(run);
            }
            return next;
        }
    }
    return RunGoOn;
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
    return endRun(run, UPDTRunRows(run, kRunSteps));
}
