// One update run: the object that holds everything the run holds, the
// table of its steps with the rules of that table, and the functions of the
// run's parts over the object (the boot images' backup, the staging and its
// commit, the repair of a run that did not finish, the post-action and the
// completion).  The functions whose names the installer's callers know
// (VELMBootBackupPatch, UPDTStagePatch, ...) are thin entries over these:
// outside a run they work on a run object of their own, made from the
// settings.
#pragma once

#include "qarnc_fd.h"
#include "updater_journal.h"
#include "updater_stage_internal.h"
#include "updt_analyze.h"
#include "updt_boot.h"
#include "updt_settings.h"

#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>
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

// Which way the run goes after a row: on, to the failure exit alone, or to
// the rollback first.
enum UpdateRunNext {
    RunGoOn = 0,          // the row is done, the run goes on
    RunFailure,           // the failure exit alone
    RunRollback,          // the rollback, then the common end
};

// Fails the run with code, under the stage letter of the row that failed
// (the loop set it before the row ran); the result says which way out.
// The loop calls it with a failure that the row lists.  A code of 0 would
// report the failure as success: it is taken as the failure of a step that
// says no more (UpdaterExitFlashFailed), logged.
UpdateRunNext UPDTRunFail(UpdateRun &run, int code, bool rollback);

// ---- the step table ----

// Where a stop asked for (SIGTERM, SIGINT, SIGHUP) is noticed around a step:
// it then fails the run as the step's own failure would.
enum class StopCheck { None, Before, After };

// The code column of a row whose step fails only in ways of its own, each
// of them listed in the row (RunStep::own).
constexpr int kOwnCode = -1000;

// What a row is to the run's transaction.
enum class RowRole {
    Plain,      // writes nothing that the next boot or a rollback depends on
    Writes,     // writes the boot disk, the BIOS or the volume for the next boot
    Repair,     // repairs what a run that did not finish left, before the run writes
    Commit,     // puts the staging in place: after it, nothing rolls back
};

// One way a step fails: the exit code, and whether boot partition 2 is
// rolled back before the run ends.
struct StepFailure {
    int code;
    bool rollback;
    friend constexpr bool operator==(const StepFailure &, const StepFailure &) = default;
};
constexpr bool kRollBack = true;

constexpr bool UPDTStepFailureListed(std::span<const StepFailure> list, StepFailure failure)
{
    for (const StepFailure &f : list) {
        if (f == failure) {
            return true;
        }
    }
    return false;
}

// How a step whose failure its row gives ended: done, or "failed" (the
// row's code and rollback).
enum RunStepEnd { RunStepDone = 0, RunStepFailed };

// How a row's step ended, whatever its form, as the loop reads it.
struct RunStepResult {
    enum Kind : unsigned char {
        Done,       // the run goes on
        AsRow,      // failed as the row's code says
        Own,        // failed as `failure` says, which the row lists
        Unlisted,   // failed with a code (failure.code) that the row does not list: refused
    };
    Kind kind = Done;
    StepFailure failure{0, false};
};

// The outcome of a step that fails in ways of its own: each one of the
// failures that the array Own lists, and the step's row lists the same
// (the table's check compares them).  failed<code, rollback>() exists only
// for a failure that Own lists, so a step that names another does not
// compile; failedWith(code) takes a code that another function decided,
// and the run refuses one that Own does not list.  With AsRow the step
// also ends as a plain step does (RunStepDone, RunStepFailed: its row's
// code).
template <const auto &Own, bool AsRow = false>
class RunOutcome {
public:
    static constexpr std::span<const StepFailure> kOwn{Own};
    static constexpr bool kAsRow = AsRow;

    static constexpr RunOutcome done() { return RunOutcome(RunStepResult{}); }
    constexpr RunOutcome(RunStepEnd end)
        requires AsRow
        : result_{end == RunStepFailed ? RunStepResult::AsRow : RunStepResult::Done, {0, false}}
    {
    }
    template <int Code, bool Rollback = false>
        requires(UPDTStepFailureListed(Own, StepFailure{Code, Rollback}))
    static constexpr RunOutcome failed()
    {
        return RunOutcome(RunStepResult{RunStepResult::Own, {Code, Rollback}});
    }
    static constexpr RunOutcome failedWith(int code)
    {
        const StepFailure failure{code, false};
        return RunOutcome(
            RunStepResult{UPDTStepFailureListed(Own, failure) ? RunStepResult::Own : RunStepResult::Unlisted, failure});
    }
    constexpr RunStepResult result() const { return result_; }

private:
    explicit constexpr RunOutcome(RunStepResult result) : result_(result) {}
    RunStepResult result_;
};

// A row's step as the loop calls it: the function, whether it may end
// "failed" as its row says, and the failures of its own outcome.
struct RunCall {
    RunStepResult (*call)(UpdateRun &) = nullptr;   // none: the row only writes its progress value
    bool asRow = false;
    std::span<const StepFailure> own;
};

// The call of a step of one of the three forms: void (it cannot fail),
// RunStepEnd (it fails as its row says) or a RunOutcome.
template <auto Step>
constexpr RunCall UPDTRunCallOf()
{
    using Result = std::invoke_result_t<decltype(Step), UpdateRun &>;
    if constexpr (std::is_void_v<Result>) {
        return {[](UpdateRun &run) {
                    Step(run);
                    return RunStepResult{};
                },
                false, {}};
    } else if constexpr (std::is_same_v<Result, RunStepEnd>) {
        return {[](UpdateRun &run) {
                    return RunStepResult{Step(run) == RunStepFailed ? RunStepResult::AsRow : RunStepResult::Done,
                                         {0, false}};
                },
                true, {}};
    } else {
        return {[](UpdateRun &run) { return Step(run).result(); }, Result::kAsRow, Result::kOwn};
    }
}
template <auto Step>
inline constexpr RunCall stepCall = UPDTRunCallOf<Step>();

struct RunStep {
    char letter;                  // the stage letter while the row runs ('R' stands for R or S)
    std::optional<int> progress;  // the value written under the letter as the row starts; none: none
    const char *what;
    RunCall step;                 // stepCall<function>; {}: the row only writes its progress value
    std::optional<int> code;      // the exit code of "failed"; kOwnCode: the step fails only as `own`
                                  // says; none: the row cannot fail
    bool rollback;                // whether "failed" rolls boot partition 2 back
    std::span<const StepFailure> own;   // the failures of the step's own outcome, as the row lists them
    bool flash;                   // a boot image step: skipped after "noflashupdate"
    StopCheck stop;
    RowRole role;
};

// The rules of a step table, checked at build time for the run's own table
// and by the tests for any:
// - every failure a row lists has a code other than 0 (a failure with 0
//   would be reported as success);
// - a step that can end "failed", and a row that notices a stop, have the
//   row's code to fail with; a row lists exactly the failures of its step's
//   own outcome, kOwnCode where it has no code of its own to give, and a
//   row that cannot fail lists none;
// - a progress value of stage A or P is a boot image row's (none is written
//   after "noflashupdate"), and a stage's values rise from row to row;
// - the repair of a dead run comes before the first row that writes (a run
//   that is then refused has still repaired the appliance, and nothing of
//   a dead run's is written over);
// - the commit is there once, and no row after it writes or rolls back
//   (boot partition 2 is never restored beside a committed staging).
// nullptr when they hold, else what breaks them.
constexpr const char *UPDTRunStepsBroken(std::span<const RunStep> steps)
{
    size_t repair = steps.size(), firstWrite = steps.size(), commit = steps.size();
    for (size_t i = 0; i < steps.size(); ++i) {
        const RunStep &row = steps[i];
        const bool rowCode = row.code.has_value() && *row.code != kOwnCode;
        bool rollsBack = row.rollback;
        for (const StepFailure &f : row.own) {
            if (f.code == 0) {
                return "a row that can fail has the exit code 0";
            }
            rollsBack = rollsBack || f.rollback;
        }
        if (rowCode && *row.code == 0) {
            return "a row that can fail has the exit code 0";
        }
        if (row.step.asRow && !rowCode) {
            return "a step that fails as its row says has no code in its row";
        }
        if (row.stop != StopCheck::None && !rowCode) {
            return "a row that notices a stop has no code to fail with";
        }
        for (const StepFailure &f : row.step.own) {
            if (!UPDTStepFailureListed(row.own, f)) {
                return "a step's outcome names a failure that its row does not list";
            }
        }
        for (const StepFailure &f : row.own) {
            if (!UPDTStepFailureListed(row.step.own, f)) {
                return "a row lists a failure that its step never names";
            }
        }
        if ((!row.code.has_value() && !row.own.empty()) || (row.code == kOwnCode && row.own.empty())) {
            return "a row's code column does not match the failures it lists";
        }
        if (row.progress.has_value()) {
            if ((row.letter == 'A' || row.letter == 'P') && !row.flash) {
                return "a progress value of stage A or P is written after \"noflashupdate\"";
            }
            for (size_t j = i; j-- > 0;) {
                if (steps[j].letter == row.letter && steps[j].progress.has_value()) {
                    if (*steps[j].progress >= *row.progress) {
                        return "a stage's progress values do not rise from row to row";
                    }
                    break;
                }
            }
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
        } else if (commit != steps.size() && (row.role == RowRole::Writes || rollsBack)) {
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
// Runs the rows of a step table in order, each under its stage letter
// (skipping the boot image rows after "noflashupdate"), and writes the
// row's progress value as it starts; the first failure ends them, with
// boot partition 2 unmounted where the step left it mounted.
UpdateRunNext UPDTRunRows(UpdateRun &run, std::span<const RunStep> rows);

// ---- the parts of the run (updater_boot.cpp, updater_stage.cpp,
// updater_commit.cpp, updater_dead_run.cpp, updater_post.cpp) ----

// VELMBootInitPatch over the run's update directory: the patch's images
// looked at through its descriptor.
int UPDTRunInitPatch(UpdateRun &run, BootFileRecord *table, int count);
// VELMBootInstallPatch over the run's update directory: the patch's VERSION
// and checksum lines read through its descriptor, the images copied by cp
// started in it.
int UPDTRunInstallPatch(UpdateRun &run, const BootFileRecord *table, int count, int smallUpdate);
// The migration backup (UPDTMigrationBackup) of the run's update directory.
int UPDTRunMigrationBackup(UpdateRun &run);
// The boot images' backup into the run's backup folder (run.backup), made
// or taken as VELMBootBackupPatch says.  0, or -1 (logged).
int UPDTRunBackup(UpdateRun &run, const BootFileRecord *table, int count);
// The restore of VELMBootRestorePatch, from the run's backup folder (or the
// one at the name, when the run took none).
int UPDTRunRestore(UpdateRun &run, const BootFileRecord *table, int count);
// The run's backup folder, made now (with the record of the run in
// progress) when the run has none: its descriptor, which the run keeps, or
// -1 (logged).
int UPDTRunBackupFolder(UpdateRun &run);
// 1 when the run's backup folder holds a finished backup made on the
// running system, 0 when not, -1 when its marker cannot be read.
int UPDTRunBackupFinished(const UpdateRun &run);
// Removes the run's backup folder (or root's own at the name), its marker
// first, and then the record of the run in progress; 0 (also when there is
// none), or -1 (another user's entry at the name is left alone).
int UPDTRunBackupRemove(UpdateRun &run);
// Instead of removing the run's backup folder: the copied sources that the
// run could not remove (run.leftSources) are kept for the next run, in the
// run's backup folder (or in one made now, with the record of the run in
// progress, when there is none) that then holds only a journal at
// "committed" naming them; the record stays.  0 (also with nothing to
// keep), or -1 (logged; what the folder holds then still leads the next run
// to finish the commit, or the sources stay).
int UPDTRunBackupKeepSources(UpdateRun &run);

// The staging of the run (as UPDTStagePatch describes it, without the
// commit): 0 with the staging whole, synced and journaled as staged; -1
// with the staging undone (also when a stop was asked for before the other
// archives move).
int UPDTRunStage(UpdateRun &run, const PatchInfo *patch, int decompress);
// The small update's staging: the patch's SAS tool copied into the staging
// folder.  0 (also when the patch has none), or -1 with the staging undone.
int UPDTRunStageSasTool(UpdateRun &run);
// Writes the run's staging journal at state; false (logged) when it is not
// on the disk.
bool UPDTRunJournalState(UpdateRun &run, StageState state);
// Puts the run's staging in place (updater_commit.cpp): journals
// "committing", puts each staged entry at its name in the volume's root
// (what stood there goes into the set-aside folder), syncs the volume, and
// only then removes the set-aside folder, the staging folder and the
// sources of copies; a step that fails is tried once more, and a commit
// that still fails is undone.  With nothing staged, the run's backup folder
// (if it made one) is journaled as "committing" all the same: boot partition
// 2 is final.  0 when the commit is on the disk; -1 when "committing" could
// not be journaled or the commit was undone (the run fails as a failed
// staging, and rolls back); -2 when the commit could neither be finished
// nor undone (the journal stays at "committing", and the next run finishes
// it).
int UPDTRunCommit(UpdateRun &run);
// Undoes the run's staging before its commit, once: gives back to the
// update directory what it moved out of it and removes the staging folder.
// 0 (also when no staging is open); -1 when an entry could not be given
// back: it stays in the staging folder, named in the journal and in a log
// line, and the next run gives it back.
int UPDTRunStagingUndo(UpdateRun &run);
// The first thing an update run does once it holds the run lock: finishes a
// dead run's commit, or undoes a dead run that did not reach it (boot
// partition 2 checked, restored from the backup and verified, the moved
// entries given back, the staging folder removed), on the volume that the
// record of the run in progress names, by the dead run's journal and marker
// alone; then removes its backup folder.  A backup folder on the run's own
// volume that the record does not name is undone without a restore.  0 done
// or nothing to do; -1 boot partition 2 could not be checked or restored,
// or the recorded volume is not there (code 15); -2 a dead run's staging
// could not be finished or undone (code 26).  Everything is logged.
int UPDTRunRepairDeadRun(UpdateRun &run);
// Checks and repairs boot partition 2's filesystem (e2fsck -fy, or
// fsck.vfat -a) before the run writes it, under a time limit, each outcome
// logged (afterDeadRun: for the repair of a run that died writing it).  The
// checker's exit status (0 to 3: the run may write the partition);
// kBootPartitionRefused when nothing may be written to it (errors left, the
// checker killed at its limit or by a signal, or it could not be run);
// kBootPartitionNotChecked when it is not checked and the run goes on (no
// checker there, no filesystem that either checker knows);
// kBootPartitionUnreachable when the install lock cannot be taken or the
// partition is mounted (nothing may be written to it either).
constexpr int kBootPartitionRefused = -1;
constexpr int kBootPartitionNotChecked = -2;
constexpr int kBootPartitionUnreachable = -3;
int UPDTRunBootPartitionCheck(bool afterDeadRun);

// The failures of the post-action and the commit that are not their rows'
// code (UpdaterExitStagingFailed, with the rollback): the migration backup
// that fails on a dual-head system, and a commit that could neither be
// finished nor undone (boot partition 2 keeps the new images).
inline constexpr StepFailure kPostActionFailures[] = {{UpdaterExitMigrationFailed, kRollBack}};
inline constexpr StepFailure kCommitFailures[] = {{UpdaterExitStagingFailed, false}};
using PostActionOutcome = RunOutcome<kPostActionFailures, true>;
using CommitOutcome = RunOutcome<kCommitFailures, true>;

// The post-action: the migration backup, the staging of the system archive
// (or the small update's SAS tool copy).
PostActionOutcome UPDTRunPostAction(UpdateRun &run);
// The commit of the staging.
CommitOutcome UPDTRunCommitStep(UpdateRun &run);
// The closing line of the post-action, once the commit is on the disk.
void UPDTRunPostActionEnd(UpdateRun &run);
// The database dump for old releases.
void UPDTRunDatabaseDump(UpdateRun &run);
// The completion of a successful run: the closing line.  Exit code 0.
void UPDTRunComplete(UpdateRun &run);
// The database dump script of old releases, exactly as /bin/sh gets it.
const char *UPDTDumpScript();
