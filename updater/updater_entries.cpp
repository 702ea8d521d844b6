// The thin entries: the functions whose names the installer's callers know,
// each over a run object of its own made from the settings when called
// outside an update run (an update run calls the parts themselves over its
// own object).
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"
#include "updater_boot_internal.h"
#include "updater_commit_internal.h"
#include "updater_folder.h"
#include "updater_journal.h"
#include "updater_migration_internal.h"
#include "updater_stage_internal.h"
#include "updater_update_run.h"
#include "updt_boot.h"
#include "updt_identity.h"
#include "updt_migration.h"
#include "updt_settings.h"
#include "updt_stage.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

UpdateRun UPDTRunStandalone()
{
    UpdateRun run;
    (void)UPDTVolumeOpen(gUpdaterSettings.volumePath, run.volume);
    // Outside a run the patch is the working directory, named as the
    // settings name it.
    (void)UPDTUpdateDirOpen(".", run.updateDir);
    if (gUpdaterSettings.updateDir[0] != '\0') {
        run.updateDir.path = gUpdaterSettings.updateDir;
    }
    return run;
}

// ---- the boot images ----

int VELMBootInitPatch(BootFileRecord *table, int count)
{
    UpdateRun run = UPDTRunStandalone();
    return UPDTRunInitPatch(run, table, count);
}

int VELMBootBackupPatch(const BootFileRecord *table, int count)
{
    UpdateRun run = UPDTRunStandalone();
    return UPDTRunBackup(run, table, count);
}

int VELMBootInstallPatch(const BootFileRecord *table, int count, int smallUpdate)
{
    UpdateRun run = UPDTRunStandalone();
    return UPDTRunInstallPatch(run, table, count, smallUpdate);
}

int VELMBootRestorePatch(const BootFileRecord *table, int count)
{
    UpdateRun run = UPDTRunStandalone();
    return UPDTRunRestore(run, table, count);
}

int VELMBootRepairFromBackup(int backup, const char *volumePath)
{
    RunningBuild running;
    return UPDTBootRepairFromBackup(backup, volumePath, running);
}

// ---- the staging ----

int UPDTStagePatch(const PatchInfo *patch, int decompress)
{
    // Outside a run: a run object of its own stages and commits, and the
    // backup folder it made for the journal goes again.
    UpdateRun run = UPDTRunStandalone();
    bool hadBackup = run.volume.fd && UPDTIsRootsAt(run.volume.fd.get(), UPDT_BOOT_BACKUP_DIR, S_IFDIR);
    int rc = UPDTRunStage(run, patch, decompress);
    if (rc == 0 && UPDTRunCommit(run) != 0) {
        UPDTRunStagingUndo(run);
        rc = -1;
    }
    if (run.backup && !hadBackup) {
        if (UPDTRunBackupRemove(run) != 0) {
            rc = -1;
        }
    } else if (run.backup && rc == 0 && unlinkat(run.backup.get(), UPDT_STAGING_JOURNAL, 0) != 0) {
        rc = -1;
    }
    return rc;
}

int UPDTRemoveStagedFiles()
{
    QARNC_LOG_SITE("updater_stage.cpp");
    // Outside a run, the staging under way is the one its journal names.
    UpdateRun run = UPDTRunStandalone();
    if (!run.volume.fd) {
        return 0;
    }
    QARNCFd backup(QARNCFileOpenRootsAt(run.volume.fd.get(), UPDT_BOOT_BACKUP_DIR, S_IFDIR));
    StageJournal j;
    const RecordRead read = backup ? UPDTJournalRead(backup.get(), j) : RecordRead::None;
    if (read == RecordRead::Failed) {
        QARNC_LOG(LOG_ERR, "%s/%s/%s cannot be read [%m]: nothing is removed", run.volume.path.c_str(),
                  UPDT_BOOT_BACKUP_DIR, UPDT_STAGING_JOURNAL);
        return -1;
    }
    if (read == RecordRead::None || j.state == StageState::Committing || j.state == StageState::Committed) {
        return 0;
    }
    QARNCFd folder(QARNCFileOpenRootsAt(run.volume.fd.get(), UPDT_STAGING_DIR, S_IFDIR));
    FileIdentity own;
    if (!run.updateDir || !UPDTIdentityOfFd(run.updateDir.get(), own)) {
        own = FileIdentity{};
    }
    return UPDTStagingUndo(VolumeStaging{run.volume.fd.get(), run.volume.path, backup.get(), folder.get(), j,
                                         run.build, run.updateDir.get(), own})
               ? 0
               : -1;
}

// ---- the migration backup ----

int UPDTMigrationBackup()
{
    UpdateRun run = UPDTRunStandalone();
    return UPDTRunMigrationBackup(run);
}
