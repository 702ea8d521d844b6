// The state of one update run, shared by the run's steps and ways out
// (updater_run.cpp) and its post-action and completion (updater_post.cpp).
#pragma once

#include "updt.h"

struct UpdateRunState {
    const UpdaterPlaces *places = nullptr;   // the volume and the update directory of the run
    int savedDir = -1;    // the directory to return to at the end; -1: none
    char stage = 'A';     // the progress file's stage letter
    int code = 0;         // the exit code, 0 until a step fails
    int flashSkipped = 0; // "noflashupdate" skipped the boot images: no rollback
    BootFileRecord table[BootFileCount] = {};   // the working boot file table
    PatchInfo patch{};    // from the analysis, for the staging
    int factoryVerifyFailed = 0;
    bool bootMounted = false;   // boot partition 2 is mounted by the run
};

// How a step of the run ended.
enum UpdateRunNext {
    RunGoOn = 0,          // the step is done, the run goes on
    RunFailure,           // the failure exit alone
    RunRollback,          // the rollback, then the common end
    RunStepFailed,        // a step of the run's table failed as its row says
};

// Fails the run with code and stage letter; the result says which way out.
inline UpdateRunNext UPDTRunFail(UpdateRunState &run, int code, char stage, bool rollback)
{
    run.code = code;
    run.stage = stage;
    return rollback ? RunRollback : RunFailure;
}

// The post-action: the migration backup, the staging of the system archive
// (or the small update's SAS tool copy), and C 0 / C 100.
UpdateRunNext UPDTRunPostAction(UpdateRunState &run);
// The completion of a successful run: the database dump for old releases,
// the final letter with 0, and the closing line.  Exit code 0.
void UPDTRunComplete(UpdateRunState &run);
// The database dump script of old releases, exactly as /bin/sh gets it.
const char *UPDTDumpScript();
