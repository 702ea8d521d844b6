// The repair of an update that did not finish, the first thing an update
// run does once it holds the run lock and before it writes anything of its
// own: a run that is then refused has still repaired the appliance.
//
// The record of the run in progress names the volume whose backup folder
// holds the dead run's journal, whatever volume this run is given.  There,
// boot partition 2 is checked first when the dead run had begun to write it
// (a power cut may have torn its filesystem), then a commit the journal
// names is finished, or else boot partition 2 is restored from the dead
// run's finished backup and its staging undone.  Nothing is inferred from
// what merely exists: a backup folder that the record does not name is
// stale, and only its staging is undone (what it moved is a fact about the
// volume); its backup is never written onto boot partition 2.  A journal at
// "committed" says that the commit is on the disk: only the copied sources
// it names are removed, whichever run it was.  A record that cannot be read
// is not "no record": the repair then stops before it writes anything, and
// leaves the backup folder and every record for a later run.
#include "boot/boot.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"
#include "updater_boot_internal.h"
#include "updater_commit_internal.h"
#include "updater_dead_run_internal.h"
#include "updater_folder.h"
#include "updater_journal.h"
#include "updater_run_record.h"
#include "updater_stage_internal.h"
#include "updater_update_run.h"
#include "updt_boot.h"
#include "updt_identity.h"
#include "updt_lock.h"
#include "updt_settings.h"
#include "updt_stage.h"
#include "updt_wait.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <syslog.h>

namespace {

// The longest a check of boot partition 2's filesystem may take: a
// checker of a partition of a few hundred megabytes ends in seconds, on a
// slow or busy disk (its writes synced) in minutes.
constexpr int kBootCheckLimitSeconds = 1800;

}  // namespace

// Boot partition 2's filesystem checked and repaired before anything is
// written to it: after a run that died while it may have written it, and
// before every run writes it (a media fault, a power cut while another
// program wrote it, a run of a program from before the record of the run
// in progress).  The check has a limit: a checker asleep on a failing disk
// must not hold the appliance, nor, once the run has died, its lock.
int UPDTRunBootPartitionCheck(bool afterDeadRun)
{
    if (afterDeadRun) {
        UPDTTestPoint("repair-check");
    }
    VELMBootCheckResult check = VELMBootPartitionCheck(ExecWriterFlags, UPDTWaitMs(kBootCheckLimitSeconds));
    const char *device = VELMBootPartitionDevice(2);
    switch (check.end) {
    case VELMBootCheckAbsent:
        QARNC_LOG(LOG_ERR, "%s is not there: boot partition 2 (%s) is not checked", check.checker, device);
        return kBootPartitionNotChecked;
    case VELMBootCheckNoFilesystem:
        QARNC_LOG(LOG_ERR, "boot partition 2 (%s) holds no filesystem that is checked: it is not checked", device);
        return kBootPartitionNotChecked;
    case VELMBootCheckTimedOut:
        QARNC_LOG(LOG_ERR, "%s did not end within %d seconds: it is killed, and nothing is written to boot partition"
                  " 2 (%s)", check.command, kBootCheckLimitSeconds, device);
        return kBootPartitionRefused;
    case VELMBootCheckSignalled:
        QARNC_LOG(LOG_ERR, "boot partition 2 (%s) cannot be checked: %s was ended by signal %d; nothing is written to"
                  " it", device, check.command, check.signal);
        return kBootPartitionRefused;
    case VELMBootCheckExited:
        break;
    default:
        errno = check.error;
        QARNC_LOG(LOG_ERR, "boot partition 2 (%s) cannot be checked [%m]: nothing is written to it", device);
        return check.end == VELMBootCheckBusy ? kBootPartitionUnreachable : kBootPartitionRefused;
    }
    if (afterDeadRun) {
        QARNC_LOG(LOG_ERR, "boot partition 2 (%s) was being written by an update that did not finish: checked with %s,"
                  " exit status %d", device, check.command, check.status);
    } else {
        QARNC_LOG(LOG_ERR, "boot partition 2 (%s) checked with %s, exit status %d", device, check.command,
                  check.status);
    }
    if (check.status >= 4) {
        QARNC_LOG(LOG_ERR, "%s could not repair boot partition 2: exit status %d; nothing is written to it",
                  check.command, check.status);
        return kBootPartitionRefused;
    }
    return check.status;
}

namespace {

// Restores boot partition 2 from the dead run's finished backup.
int restoreBootPartition(int backup, const std::string &volumePath, RunningBuild &running)
{
    UPDTTestPoint("repair-restore");
    if (VELMBootPartitionLock() != 0) {
        QARNC_LOG(LOG_ERR, "fail to unlock boot partition");
        UPDTStaleMountReport(VELM_BOOT_MOUNT_POINT);
        return kDeadRunBootNotRepaired;
    }
    int result =
        UPDTBootRepairFromBackup(backup, volumePath.c_str(), running) < 0 ? kDeadRunBootNotRepaired : kDeadRunRepaired;
    if (VELMBootPartitionUnlock() != 0) {
        QARNC_LOG(LOG_ERR, "fail to lock boot partition");
    }
    return result;
}

// A record (or a folder of the records) that the filesystem would not let
// the repair read.
int notRead(const std::string &path)
{
    QARNC_LOG(LOG_ERR, "%s cannot be read [%m]: it is not taken for no record; nothing is repaired or written, and"
              " it stays for a later run", path.c_str());
    return kDeadRunRecordNotRead;
}

void addSources(std::vector<StagedMove> &to, const std::vector<StagedMove> &from)
{
    to.insert(to.end(), from.begin(), from.end());
}

// What a dead run left on the volume: finished or undone by its records,
// then its backup folder removed; the copied sources whose removal failed
// again go into the run's leftSources, for the run to keep, and
// run.bootChecked says whether boot partition 2 was checked.  recorded: the
// record of the run in progress names this volume.  Everything is read
// before anything is written.
int repairVolume(UpdateRun &run, int volume, const std::string &volumePath, bool recorded)
{
    const std::string backupPath = volumePath + "/" + UPDT_BOOT_BACKUP_DIR;
    QARNCFd backupFd;
    switch (UPDTRecordFolderOpen(volume, UPDT_BOOT_BACKUP_DIR, backupFd)) {
    case RecordRead::None:
        return kDeadRunRepaired;   // none, or another user's entry that no run ever uses
    case RecordRead::Failed:
        return notRead(backupPath);
    case RecordRead::Read:
        break;
    }
    const int backup = backupFd.get();
    StageJournal j;
    const RecordRead journal = UPDTJournalRead(backup, j);
    if (journal == RecordRead::Failed) {
        return notRead(backupPath + "/" + UPDT_STAGING_JOURNAL);
    }
    std::vector<std::string> names;
    BackupMarker marker = UPDTBackupMarkerRead(backup, names, run.build);
    if (marker == BackupMarker::Failed) {
        return notRead(backupPath + "/" + UPDT_BOOT_BACKUP_MARKER);
    }
    const bool haveJournal = journal == RecordRead::Read;
    const bool committed = haveJournal && j.state == StageState::Committed;
    QARNCFd folderFd;
    if (haveJournal && !committed &&
        UPDTRecordFolderOpen(volume, UPDT_STAGING_DIR, folderFd) == RecordRead::Failed) {
        return notRead(volumePath + "/" + UPDT_STAGING_DIR);
    }
    // The dead run's staging as its records name it: its update directory
    // is found by the journal's paths alone.
    const VolumeStaging s{volume, volumePath, backup, folderFd.get(), j, run.build};
    UPDTTestPoint("repair");
    int result = kDeadRunRepaired;
    if (committed) {
        // Boot partition 2 is final and the staging in place, whoever's the
        // folder is: nothing is checked, restored or undone.
        QARNC_LOG(LOG_ERR, "%s/%s: the commit of an update is on the disk: the sources of its copies are removed",
                  backupPath.c_str(), UPDT_STAGING_JOURNAL);
        addSources(run.leftSources, UPDTCommitRemoveSources(s, j.moves));
    } else {
        if (!recorded) {
            QARNC_LOG(LOG_ERR, "%s is not the journal of the update in progress: its staging is undone, and boot"
                      " partition 2 is not restored from it", backupPath.c_str());
        }
        // A finished backup means the dead run had begun to write boot
        // partition 2, or was about to.
        if (marker != BackupMarker::None) {
            int check = UPDTRunBootPartitionCheck(true);
            result = check == kBootPartitionRefused || check == kBootPartitionUnreachable ? kDeadRunBootNotRepaired
                                                                                           : kDeadRunRepaired;
            run.bootChecked = result == kDeadRunRepaired;
        }
        if (result == kDeadRunRepaired && haveJournal && j.state == StageState::Committing && recorded) {
            QARNC_LOG(LOG_ERR, "%s/%s: an update died in its commit: the commit is finished", backupPath.c_str(),
                      UPDT_STAGING_JOURNAL);
            if (UPDTCommitPlace(s) != 0) {
                result = kDeadRunStagingNotRepaired;
            } else {
                addSources(run.leftSources, UPDTCommitCleanUp(s));
            }
        } else if (result == kDeadRunRepaired) {
            if (recorded && marker != BackupMarker::None) {
                result = restoreBootPartition(backup, volumePath, run.build);
            }
            if (result == kDeadRunRepaired && haveJournal && j.state == StageState::Committing &&
                !UPDTCommitUndo(s)) {
                result = kDeadRunStagingNotRepaired;
            }
            if (result == kDeadRunRepaired && haveJournal) {
                QARNC_LOG(LOG_ERR, "%s/%s: an update died before its commit: its staging is undone",
                          backupPath.c_str(), UPDT_STAGING_JOURNAL);
                result = UPDTStagingUndo(s) ? kDeadRunRepaired : kDeadRunStagingNotRepaired;
            }
        }
    }
    folderFd.reset();
    if (result == kDeadRunRepaired) {
        UPDTTestPoint("repair-done");
        if (UPDTBackupFolderRemove(volume, backup) != 0) {
            QARNC_LOG(LOG_ERR, "fail to remove %s", backupPath.c_str());
        }
    }
    return result;
}

}  // namespace

int UPDTRunRepairDeadRun(UpdateRun &run)
{
    const int own = run.volume.fd.get();
    RunRecord record;
    bool ownRepaired = false;
    const RecordRead read = UPDTRunRecordRead(record);
    if (read == RecordRead::Failed) {
        return kDeadRunRecordNotRead;   // logged, with the file and the error
    }
    if (read == RecordRead::Read) {
        QARNCFd volume(open(record.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!volume || !UPDTRunRecordNames(record, volume.get())) {
            QARNC_LOG(LOG_ERR, "an update that did not finish left its journal on %s, which is not there now: no"
                      " update runs until that volume is back", record.path.c_str());
            return kDeadRunBootNotRepaired;
        }
        int result = repairVolume(run, volume.get(), record.path, true);
        ownRepaired = own >= 0 && UPDTIsSameHeld(volume.get(), own);
        if (result != kDeadRunRepaired) {
            return result;
        }
        UPDTRunRecordSettle(volume.get());
        UPDTApartFoldersRemove(volume.get(), record.path.c_str());
    }
    // No volume, no backup folder: the run fails on its own.
    if (own >= 0 && !ownRepaired) {
        int result = repairVolume(run, own, run.volume.path, false);
        if (result != kDeadRunRepaired) {
            return result;
        }
    }
    UPDTApartFoldersRemove(own, run.volume.path.c_str());
    UPDTRunRecordTemporariesRemove();
    return kDeadRunRepaired;
}
