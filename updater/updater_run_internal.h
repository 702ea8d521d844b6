// The update run's table of steps with the rules of that table, and the
// steps of the post-action and the completion (updater_post.cpp).  The run
// object the steps work on is UpdateRun (updater_update_run.h); the
// functions of the run's other parts are declared by topic
// (updater_boot_internal.h, updater_stage_internal.h, ...).
#pragma once

#include "updt_settings.h"

#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>

struct UpdateRun;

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

// ---- the post-action and the completion (updater_post.cpp) ----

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
