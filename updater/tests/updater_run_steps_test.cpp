// The rules of the update run's step table: the run's own table keeps them
// (the build checks it too), and each rule catches a table that breaks it.
#include "updater_run_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

std::vector<RunStep> runSteps()
{
    std::span<const RunStep> steps = UPDTRunSteps();
    return {steps.begin(), steps.end()};
}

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
    EXPECT_EQ(UPDTRunStepsBroken(UPDTRunSteps()), nullptr) << UPDTRunStepsBroken(UPDTRunSteps());
    // The repair comes first of all that reads the patch or writes; the
    // completion is the last row, after the commit.
    std::vector<RunStep> steps = runSteps();
    EXPECT_EQ(steps[rowOf(steps, "what a dead run left")].role, RowRole::Repair);
    EXPECT_EQ(steps[rowOf(steps, "commit")].role, RowRole::Commit);
    EXPECT_EQ(rowOf(steps, "completion"), steps.size() - 1);
}

TEST(RunSteps, EachRuleCatchesATableThatBreaksIt)
{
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
        {"a writing row moved after the commit",
         [](std::vector<RunStep> &t) {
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
    for (const auto &c : cases) {
        std::vector<RunStep> steps = runSteps();
        c.change(steps);
        const char *broken = UPDTRunStepsBroken(steps);
        ASSERT_NE(broken, nullptr) << c.what;
        EXPECT_EQ(std::string(broken), c.broken) << c.what;
    }
}

}  // namespace
