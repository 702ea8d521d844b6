// The rules of the update run's step table: the run's own table keeps them
// (the build checks it too), and each rule catches a table that breaks it;
// a step's outcome names only failures its row lists, and the loop refuses
// any other.
#include "updater_run_internal.h"
#include "updater_update_run.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Copies the run's table into a vector, so that a case can edit, erase or insert rows without
// touching the table that UPDTRunSteps hands out as a const span.
std::vector<RunStep> runSteps()
{
    std::span<const RunStep> steps = UPDTRunSteps();
    return {steps.begin(), steps.end()};
}

// Finds a row by its label with a linear search. A missing label is recorded as a test failure,
// but the function still returns 0, so the caller indexes row 0 instead of reading past the end.
size_t rowOf(const std::vector<RunStep> &steps, const std::string &what)
{
    for (size_t i = 0; i < steps.size(); ++i) {
        if (what == steps[i].what) {
            return i;
        }
    }
    ADD_FAILURE() << "no row " << what;
    return 0;
}

TEST(RunSteps, TheRunsTableKeepsTheRules)
{
    // UPDTRunStepsBroken gives nullptr when no rule is broken and the rule's text otherwise.
    // Streaming the same call prints which rule the real table breaks.
    EXPECT_EQ(UPDTRunStepsBroken(UPDTRunSteps()), nullptr) << UPDTRunStepsBroken(UPDTRunSteps());
    // The repair comes first of all that reads the patch or writes; the
    // completion is the last row, after the commit.
    std::vector<RunStep> steps = runSteps();
    EXPECT_EQ(steps[rowOf(steps, "what a dead run left")].role, RowRole::Repair);
    EXPECT_EQ(steps[rowOf(steps, "commit")].role, RowRole::Commit);
    // The completion must sit at index size() - 1. A row added after it would fail this check even
    // if the checker accepted the table.
    EXPECT_EQ(rowOf(steps, "completion"), steps.size() - 1);
}

// Failures for rows that list what their steps never name.
constexpr StepFailure kWithZero[] = {{0, false}};
// Replaces the boot partition check's list with one that adds a failure its step never names. The
// checker must then report the row as listing too much.
constexpr StepFailure kBootCheckAndMore[] = {{UpdaterExitFlashFailed, false}, {UpdaterExitBootTableFailed, false}};

// Each case starts from a fresh copy of the real table and makes one change. It then expects the
// exact rule text that UPDTRunStepsBroken returns, so the change must make that rule the one
// reported.
TEST(RunSteps, EachRuleCatchesATableThatBreaksIt)
{
    // change edits the copied table in place, and broken is the exact message expected back.
    const struct {
        const char *what;
        std::function<void(std::vector<RunStep> &)> change;
        const char *broken;
    } cases[] = {
        {"a row that can fail given the code 0",
         [](std::vector<RunStep> &t) { t[rowOf(t, "unmount")].code = 0; },
         "a row that can fail has the exit code 0"},
        {"the BIOS row failing with 0", [](std::vector<RunStep> &t) { t[rowOf(t, "BIOS")].code = 0; },
         "a row that can fail has the exit code 0"},
        {"a failure of its own with 0", [](std::vector<RunStep> &t) { t[rowOf(t, "analysis")].own = kWithZero; },
         "a row that can fail has the exit code 0"},
        {"the mount without a code", [](std::vector<RunStep> &t) { t[rowOf(t, "mount")].code = std::nullopt; },
         "a step that fails as its row says has no code in its row"},
        {"the mount with codes of its own", [](std::vector<RunStep> &t) { t[rowOf(t, "mount")].code = kOwnCode; },
         "a step that fails as its row says has no code in its row"},
        {"a stop noticed after a row without a code",
         [](std::vector<RunStep> &t) { t[rowOf(t, "unmount")].stop = StopCheck::After; },
         "a row that notices a stop has no code to fail with"},
        {"a stop noticed before the install's own codes",
         [](std::vector<RunStep> &t) { t[rowOf(t, "install and verify")].stop = StopCheck::Before; },
         "a row that notices a stop has no code to fail with"},
        {"the install's row without its last failure",
         [](std::vector<RunStep> &t) {
             RunStep &row = t[rowOf(t, "install and verify")];
             // own is a span, and first(size - 1) drops its last entry. The step's outcome can
             // still name that failure, but the row no longer lists it.
             row.own = row.own.first(row.own.size() - 1);
         },
         "a step's outcome names a failure that its row does not list"},
        {"the analysis listing the cluster's codes",
         [](std::vector<RunStep> &t) { t[rowOf(t, "analysis")].own = t[rowOf(t, "virtual machine cluster")].own; },
         "a step's outcome names a failure that its row does not list"},
        {"the commit without its failure of its own",
         [](std::vector<RunStep> &t) { t[rowOf(t, "commit")].own = {}; },
         "a step's outcome names a failure that its row does not list"},
        {"the boot partition check listing a failure it never names",
         [](std::vector<RunStep> &t) { t[rowOf(t, "boot partition check")].own = kBootCheckAndMore; },
         "a row lists a failure that its step never names"},
        {"the install's row saying it cannot fail",
         [](std::vector<RunStep> &t) { t[rowOf(t, "install and verify")].code = std::nullopt; },
         "a row's code column does not match the failures it lists"},
        {"a row of its own codes that lists none",
         [](std::vector<RunStep> &t) { t[rowOf(t, "unmount")].code = kOwnCode; },
         "a row's code column does not match the failures it lists"},
        {"a progress value of stage P in a row that \"noflashupdate\" does not skip",
         [](std::vector<RunStep> &t) { t[rowOf(t, "unmount")].flash = false; },
         "a progress value of stage A or P is written after \"noflashupdate\""},
        {"a progress value of stage A before the skip switch",
         [](std::vector<RunStep> &t) { t[rowOf(t, "analysis")].progress = 5; },
         "a progress value of stage A or P is written after \"noflashupdate\""},
        {"P 70 moved to the mount",
         [](std::vector<RunStep> &t) {
             t[rowOf(t, "mount")].progress = 70;
             // Clearing the unmount's value keeps 70 from appearing twice. The broken order then
             // comes from the move alone and not from a repeated value.
             t[rowOf(t, "unmount")].progress = std::nullopt;
         },
         "a stage's progress values do not rise from row to row"},
        {"C 100 twice", [](std::vector<RunStep> &t) { t[rowOf(t, "commit")].progress = 100; },
         "a stage's progress values do not rise from row to row"},
        {"a writing row moved after the commit",
         [](std::vector<RunStep> &t) {
             // A copy rather than a reference, because the erase on the next line would leave a
             // reference pointing at a moved element.
             RunStep bios = t[rowOf(t, "BIOS")];
             t.erase(t.begin() + static_cast<long>(rowOf(t, "BIOS")));
             t.push_back(bios);
         },
         "a row after the commit writes or rolls back"},
        {"a row after the commit that rolls back",
         [](std::vector<RunStep> &t) { t[rowOf(t, "completion")].rollback = true; },
         "a row after the commit writes or rolls back"},
        {"the repair after the first row that writes",
         [](std::vector<RunStep> &t) {
             RunStep repair = t[rowOf(t, "what a dead run left")];
             t.erase(t.begin() + static_cast<long>(rowOf(t, "what a dead run left")));
             // The repair's index is looked up again after the erase, so the insert goes just
             // after the per-update tool row in the shortened table. The expected message takes
             // that position to be past the first row that writes.
             t.insert(t.begin() + static_cast<long>(rowOf(t, "per-update tool")) + 1, repair);
         },
         "the repair of a dead run does not come before the first row that writes"},
        {"no repair at all",
         [](std::vector<RunStep> &t) { t.erase(t.begin() + static_cast<long>(rowOf(t, "what a dead run left"))); },
         "the repair of a dead run does not come before the first row that writes"},
        {"no commit",
         [](std::vector<RunStep> &t) { t.erase(t.begin() + static_cast<long>(rowOf(t, "commit"))); },
         "the table has no commit"},
        {"two commits", [](std::vector<RunStep> &t) { t.push_back(t[rowOf(t, "commit")]); },
         "the table has more than one commit"},
    };
    // A fresh copy per case keeps one case's edit from leaking into the next.
    for (const auto &c : cases) {
        std::vector<RunStep> steps = runSteps();
        c.change(steps);
        const char *broken = UPDTRunStepsBroken(steps);
        // ASSERT stops this case before a nullptr reaches the std::string constructor on the next
        // line.
        ASSERT_NE(broken, nullptr) << c.what;
        EXPECT_EQ(std::string(broken), c.broken) << c.what;
    }
}

// A step's outcome of its own, over two failures.
constexpr StepFailure kTwoFailures[] = {{UpdaterExitNoSpace, false}, {UpdaterExitFlashFailed, kRollBack}};
using TwoOutcome = RunOutcome<kTwoFailures>;
using TwoOrRowOutcome = RunOutcome<kTwoFailures, true>;

// True only when failed<Code, Rollback>() is well-formed for the outcome. This lets static_assert
// check that an unlisted pair is refused at compile time without breaking the build.
template <class Outcome, int Code, bool Rollback>
concept NamesFailure = requires { Outcome::template failed<Code, Rollback>(); };

// What does not compile: a step that names a failure its outcome does not
// list (another code, or the same code with the other rollback), and a
// step of its own codes only that ends "failed" as a plain step does.
static_assert(NamesFailure<TwoOutcome, UpdaterExitNoSpace, false>);
static_assert(NamesFailure<TwoOutcome, UpdaterExitFlashFailed, kRollBack>);
// A listed failure is the code and its rollback flag together. The same code with the other flag
// is not named.
static_assert(!NamesFailure<TwoOutcome, UpdaterExitNoSpace, kRollBack>);
static_assert(!NamesFailure<TwoOutcome, UpdaterExitBootTableFailed, false>);
// A plain step's end, such as RunStepFailed, converts only to an outcome whose second template
// argument is true.
static_assert(!std::is_convertible_v<RunStepEnd, TwoOutcome>);
static_assert(std::is_convertible_v<RunStepEnd, TwoOrRowOutcome>);

// A code that another function decided: the outcome holds it as listed or
// refused.
TEST(RunSteps, AnOutcomeTakesACodeGivenAtRunTimeOnlyWhenItIsListed)
{
    // failedWith takes a code only. As the cases show, it yields Own only for a listed entry
    // without rollback, and code 0 is never taken.
    EXPECT_EQ(TwoOutcome::failedWith(UpdaterExitNoSpace).result().kind, RunStepResult::Own);
    EXPECT_EQ(TwoOutcome::failedWith(UpdaterExitFlashFailed).result().kind, RunStepResult::Unlisted)
        << "listed with the rollback only";
    EXPECT_EQ(TwoOutcome::failedWith(UpdaterExitBootTableFailed).result().kind, RunStepResult::Unlisted);
    EXPECT_EQ(TwoOutcome::failedWith(0).result().kind, RunStepResult::Unlisted);
}

// The code that the steps below give (set in the appliance's process).
int gGivenCode = 0;
// Returns whatever gGivenCode holds when the row runs, so the code reaches the outcome only at run
// time.
TwoOutcome givesCode(UpdateRun &)
{
    return TwoOutcome::failedWith(gGivenCode);
}
// Names a listed failure at compile time. The loop still checks it against the row it runs in,
// which may list something else.
TwoOutcome namesFlashFailed(UpdateRun &)
{
    return TwoOutcome::failed<UpdaterExitFlashFailed, kRollBack>();
}
// A plain step: it fails with whatever code its row holds, or is refused when the row has none.
RunStepEnd failsAsItsRow(UpdateRun &)
{
    return RunStepFailed;
}
// A row's call knows the form of its step.
static_assert(stepCall<givesCode>.own.size() == 2 && !stepCall<givesCode>.asRow);
// stepCall records the step's own list and whether it ends the way a plain step does (asRow).
static_assert(stepCall<failsAsItsRow>.own.empty() && stepCall<failsAsItsRow>.asRow);

// The loop ends the run as the row lists it, and refuses what the row does
// not list (a code given at run time, or a table that was never checked):
// the run then fails with UpdaterExitFlashFailed, never with a code no row
// gives.
TEST(RunSteps, TheLoopRefusesAFailureThatTheRowDoesNotList)
{
    // row is a full RunStep built positionally; given is put in gGivenCode before the run; code
    // and next are what the run must end with.
    struct Case {
        const char *what;
        RunStep row;
        int given;
        int code;
        UpdateRunNext next;
        const char *line;   // the refusal's log line, or ""
    } cases[] = {
        {"a listed code given at run time",
         {'P', {}, "listed", stepCall<givesCode>, kOwnCode, false, kTwoFailures, false, StopCheck::None, RowRole::Plain},
         UpdaterExitNoSpace, UpdaterExitNoSpace, RunFailure, ""},
        {"an unlisted code given at run time",
         {'P', {}, "unlisted", stepCall<givesCode>, kOwnCode, false, kTwoFailures, false, StopCheck::None, RowRole::Plain},
         UpdaterExitBootTableFailed, UpdaterExitFlashFailed, RunFailure,
         "the step \"unlisted\" failed with 19, which its row does not list: it fails with 21"},
        {"a named failure that its row lists",
         {'P', {}, "named", stepCall<namesFlashFailed>, kOwnCode, false, kTwoFailures, false, StopCheck::None,
          RowRole::Plain},
         0, UpdaterExitFlashFailed, RunRollback, ""},
        {"a named failure in a row that lists none",
         {'P', {}, "unchecked", stepCall<namesFlashFailed>, UpdaterExitBootTableFailed, false, {}, false,
          StopCheck::None, RowRole::Plain},
         0, UpdaterExitFlashFailed, RunFailure,
         "the step \"unchecked\" failed with 21, which its row does not list: it fails with 21"},
        {"\"failed\" in a row without a code",
         {'P', {}, "codeless", stepCall<failsAsItsRow>, std::nullopt, false, {}, false, StopCheck::None,
          RowRole::Plain},
         0, UpdaterExitFlashFailed, RunFailure, "the step \"codeless\" failed without a code of its own"},
        {"\"failed\" as the row says",
         {'P', {}, "plain", stepCall<failsAsItsRow>, UpdaterExitBootTableFailed, kRollBack, {}, false,
          StopCheck::None, RowRole::Plain},
         0, UpdaterExitBootTableFailed, RunRollback, ""},
    };
    // One appliance serves every case. Each runFunction call starts anew, and its syslog and
    // output are read per case.
    sandbox::Appliance a;
    for (const Case &c : cases) {
        sandbox::RunResult r = a.runFunction([&c] {
            gGivenCode = c.given;
            UpdateRun run;
            // A one-row table goes straight to UPDTRunRows without UPDTRunStepsBroken, so only the
            // loop's own refusal stands between a step and the run's exit code.
            const RunStep rows[] = {c.row};
            UpdateRunNext next = UPDTRunRows(run, rows);
            // The lambda returns 0 only when the next action, the run's code and the row's stage
            // letter all came out as expected.
            return next == c.next && run.code == c.code && run.stage == 'P' ? 0 : 1;
        });
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
        // Scans for either refusal phrase. When a case expects no refusal, neither phrase may
        // appear anywhere in the log.
        const bool refused = std::any_of(r.syslog.begin(), r.syslog.end(), [](const std::string &line) {
            return line.find("its row does not list") != std::string::npos ||
                   line.find("without a code of its own") != std::string::npos;
        });
        // An empty line means no refusal is expected. Otherwise ends_with matches the text after
        // whatever prefix the log line carries.
        if (c.line[0] == '\0') {
            EXPECT_FALSE(refused) << c.what;
        } else {
            EXPECT_TRUE(std::any_of(r.syslog.begin(), r.syslog.end(),
                                    [&c](const std::string &line) { return line.ends_with(c.line); }))
                << c.what;
        }
    }
}

}  // namespace
