// The update run's table of steps with the rules of that table, and the
// steps of the post-action and the completion (updater_post.cpp).  The run
// object the steps work on is UpdateRun (updater_update_run.h); the
// functions of the run's other parts are declared by topic
// (updater_boot_internal.h, updater_stage_internal.h, ...).
#pragma once

#include <cstddef>
#include <optional>
#include <span>

struct UpdateRun;

// How a step of the run ended.
enum UpdateRunNext {
    RunGoOn = 0,          // the step is done, the run goes on
    RunFailure,           // the failure exit alone
    RunRollback,          // the rollback, then the common end
    RunStepFailed,        // a step of the run's table failed as its row says
};

// Fails the run with code and stage letter; the result says which way out.
// A code of 0 would report the failure as success: it is taken as the
// failure of a step that says no more (UpdaterExitFlashFailed), logged.
UpdateRunNext UPDTRunFail(UpdateRun &run, int code, char stage, bool rollback);

// ---- the step table ----

// Where a stop asked for (SIGTERM, SIGINT, SIGHUP) is noticed around a step:
// it then fails the run as the step's own failure would.
enum class StopCheck { None, Before, After };

// The exit code of a row's failure: a code, kOwnCode (the step fails with
// a code of its own each time, through UPDTRunFail), or none (the row
// cannot fail).
constexpr int kOwnCode = -1000;

// What a row is to the run's transaction.
enum class RowRole {
    Plain,      // writes nothing that the next boot or a rollback depends on
    Writes,     // writes the boot disk, the BIOS or the volume for the next boot
    Repair,     // repairs what a run that did not finish left, before the run writes
    Commit,     // puts the staging in place: after it, nothing rolls back
};

struct RunStep {
    char letter;                  // the stage letter while the row runs ('R' stands for R or S)
    const char *what;
    UpdateRunNext (*run)(UpdateRun &);   // RunStepFailed: failed as the row says
    std::optional<int> code;      // the exit code of a failure; none: the row cannot fail
    bool rollback;                // whether a failure rolls boot partition 2 back
    bool flash;                   // a boot image step: skipped after "noflashupdate"
    StopCheck stop;
    RowRole role;
};

// The rules of a step table, checked at build time for the run's own table
// and by the tests for any: every row that can fail has a code other than 0
// (a failure with 0 would be reported as success); the repair of a dead run
// comes before the first row that writes (a run that is then refused has
// still repaired the appliance, and nothing of a dead run's is written
// over); the commit is there once, and no row after it writes or rolls back
// (boot partition 2 is never restored beside a committed staging).  nullptr
// when they hold, else what breaks them.
constexpr const char *UPDTRunStepsBroken(std::span<const RunStep> steps)
{
    size_t repair = steps.size(), firstWrite = steps.size(), commit = steps.size();
    for (size_t i = 0; i < steps.size(); ++i) {
        const RunStep &row = steps[i];
        if (row.code.has_value() && *row.code == 0) {
            return "a row that can fail has the exit code 0";
        }
        if (row.role == RowRole::Repair && repair == steps.size()) {
            repair = i;
        }
        if ((row.role == RowRole::Writes || row.role == RowRole::Commit) && firstWrite == steps.size()) {
            firstWrite = i;
        }
        if (row.role == RowRole::Commit) {
            if (commit != steps.size()) {
                return "the table has more than one commit";
            }
            commit = i;
        } else if (commit != steps.size() && (row.role == RowRole::Writes || row.rollback)) {
            return "a row after the commit writes or rolls back";
        }
    }
    if (repair == steps.size() || repair > firstWrite) {
        return "the repair of a dead run does not come before the first row that writes";
    }
    if (commit == steps.size()) {
        return "the table has no commit";
    }
    return nullptr;
}
// The update run's table.
std::span<const RunStep> UPDTRunSteps();

// ---- the post-action and the completion (updater_post.cpp) ----

// The post-action: the migration backup, the staging of the system archive
// (or the small update's SAS tool copy).  C 100 comes with the commit.
UpdateRunNext UPDTRunPostAction(UpdateRun &run);
// The commit of the staging, and C 100 once it is on the disk.
UpdateRunNext UPDTRunCommitStep(UpdateRun &run);
// The completion of a successful run: the database dump for old releases,
// the final letter with 0, and the closing line.  Exit code 0.
UpdateRunNext UPDTRunComplete(UpdateRun &run);
// The database dump script of old releases, exactly as /bin/sh gets it.
const char *UPDTDumpScript();
