// One update run: the object that holds everything the run holds, as values
// and owning descriptors; no file-scope variable holds any of it.  The
// functions of the run's parts work on it (updater_boot_internal.h,
// updater_stage_internal.h, updater_commit_internal.h,
// updater_dead_run_internal.h, updater_migration_internal.h), and the steps
// of its table (updater_run_internal.h).  The functions whose names the
// installer's callers know (VELMBootBackupPatch, UPDTStagePatch, ...) are
// thin entries over these (updater_entries.cpp): outside a run they work on
// a run object of their own, made from the settings.
#pragma once

#include "qarnc_fd.h"
#include "updater_journal.h"
#include "updater_stage_internal.h"
#include "updt_analyze.h"
#include "updt_boot.h"
#include "updt_settings.h"

#include <vector>

struct UpdateRun {
    // The places the start-up worked out, handed over to the run.
    RunVolume volume;            // the volume, held from the moment -v was checked
    RunUpdateDir updateDir;      // the update directory, as it was opened at the start: the patch
    QARNCFd savedDir;            // the directory to return to at the end
    QARNCFd backup;              // the run's backup folder, once its backup made or took one
    Staging staging;             // the staging on the volume, while one is open
    char stage = 'A';            // the progress file's stage letter
    int code = 0;                // the exit code, 0 until a step fails
    int flashSkipped = 0;        // "noflashupdate" skipped the boot images: no rollback
    BootFileRecord table[BootFileCount] = {};   // the working boot file table
    PatchInfo patch{};           // from the analysis, for the staging
    RunningBuild build;          // the running build that the run's records name
    int factoryVerifyFailed = 0;
    bool bootMounted = false;    // boot partition 2 is mounted by the run
    bool committed = false;      // the commit is on the disk: nothing rolls back any more
    bool bootChecked = false;    // boot partition 2's filesystem checked (by the repair of a dead run)
    // Copied sources whose removal failed (the run's commit, or its repair
    // of a dead run's): kept in a journal at "committed" for the next run.
    std::vector<StagedMove> leftSources;
};

// A run object made from the settings, for a thin entry called outside a
// run: the settings' volume, the working directory as the update directory.
UpdateRun UPDTRunStandalone();

// The run's staging on its volume, as the journal, the commit and the undo
// take it: the run's volume, backup folder, running build and update
// directory, with the staging's folder and journal.
inline VolumeStaging UPDTRunStaging(UpdateRun &run)
{
    return VolumeStaging{run.volume.fd.get(), run.volume.path, run.backup.get(), run.staging.folder.get(),
                         run.staging.journal, run.build, run.updateDir.get(), run.staging.updateDirId};
}
