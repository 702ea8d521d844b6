// Nested deaths, end to end: a run over an earlier update killed at a named
// point of its own (its journal's records, the packages taken, a step of
// its commit), the run that repairs what it left killed at a point of that
// repair ("repair", "repair-check", "repair-restore", "give-back NAME",
// "uncommit", "repair-done", and "commit"/"committed" when it finishes a
// dead commit), then a third, good run.  After each of the first two runs
// boot partition 2 and the staged update agree (both as the first run found
// them, or both new and whole) or a journal is left for the next run;
// nothing of the patch is lost; the third run completes.  Every row's kills
// must happen.
//
// The patch lies on the root filesystem (its packages are copied into the
// staging), or on the volume (they are renamed, and given back from the
// staging); or the record of the run in progress is gone before the repair
// (the dead run's backup folder is then stale: its staging and a half-done
// commit are undone, and boot partition 2 is not restored from it).
//
// The README's test command runs a few pairs of points; with UPDATER_SWEEP=1
// (`./build.sh sweep`) each first point, with each patch, is followed by a
// repair killed at every point that an unkilled repair passes.
#include "staged_update.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr char kRunRecord[] = "/var/lib/updater/run.record";

enum class DeadPatch { Copied, Moved, NoRecord };

struct NestedDeath {
    const char *first;
    int firstNth;
    const char *repair;   // nullptr: every point of the repair in turn
    int repairNth;
    DeadPatch patch;
};

void PrintTo(const NestedDeath &n, std::ostream *os)
{
    *os << n.first << " #" << n.firstNth << ", then " << (n.repair != nullptr ? n.repair : "every repair point")
        << " #" << n.repairNth;
}

// The appliance after a run over an earlier update that was killed at its
// point: boot partition 2 and the staged update as that run found them.
struct FirstDeath {
    std::unique_ptr<TransactionRig> rig;
    Files bootBefore, stagedBefore;
    bool killed = false;
};

FirstDeath firstDeath(const NestedDeath &n)
{
    FirstDeath d;
    d.rig = std::make_unique<TransactionRig>();
    TransactionRig &t = *d.rig;
    if (n.patch == DeadPatch::Moved) {
        t.patchOnVolume();
    }
    t.layOut(Patch{7500});
    RunResult earlier = t.runProgram();
    EXPECT_EQ(earlier.status, 0) << t.log_;
    t.layOut(Patch{7501});
    d.bootBefore = t.bootFiles();
    d.stagedBefore = stagedUpdate(t.a);
    RunResult killed = t.runProgram({}, t.killAtPoint(n.first, n.firstNth));
    d.killed = t.pointKilled();
    EXPECT_TRUE(d.killed) << "the first run never reached " << n.first << " #" << n.firstNth << "\n" << t.log_;
    EXPECT_EQ(killed.signal, SIGKILL) << t.log_;
    EXPECT_TRUE(t.agree(d.bootBefore, d.stagedBefore, Patch{7501}) || t.journalLeft())
        << "after the first run\n" << t.bootAndStaging();
    t.expectNothingLost(Patch{7501}, "after the first run");
    if (n.patch == DeadPatch::NoRecord) {
        t.a.remove(kRunRecord);
    }
    // The dead run's programs let go of the run lock.
    t.a.run({"/usr/bin/flock", "/run/updater/update.lock", "true"});
    return d;
}

// The repair killed at its point, then the third run.
void repairKilledAt(const NestedDeath &n, const std::string &point, int nth)
{
    SCOPED_TRACE("the repair killed at " + point + " #" + std::to_string(nth));
    FirstDeath d = firstDeath(n);
    ASSERT_TRUE(d.killed);
    TransactionRig &t = *d.rig;
    RunResult second = t.runProgram({}, t.killAtPoint(point, nth));
    ASSERT_TRUE(t.pointKilled()) << "the repair never reached " << point << " #" << nth << "\n" << t.log_;
    EXPECT_EQ(second.signal, SIGKILL) << t.log_;
    EXPECT_TRUE(t.agree(d.bootBefore, d.stagedBefore, Patch{7501}) || t.journalLeft())
        << "after the repairing run\n" << t.bootAndStaging();
    t.expectNothingLost(Patch{7501}, "after the repairing run");
    t.expectComplete(t.rerun(), Patch{7501}, "the third run");
}

// The points that a repair passes when nothing kills it, each with the
// number of times it has been reached, up to the removal of the dead run's
// backup folder.
std::vector<std::pair<std::string, int>> repairPoints(const NestedDeath &n)
{
    FirstDeath d = firstDeath(n);
    if (!d.killed) {
        return {};
    }
    TransactionRig &t = *d.rig;
    t.a.fakeTool(Rig::kTestPoint);
    const size_t before = t.a.toolCalls(Rig::kTestPoint).size();
    RunResult r = t.runProgram({}, {std::string("UPDATER_TEST_POINT_PROGRAM=") + Rig::kTestPoint});
    EXPECT_EQ(r.status, 0) << t.log_;
    const std::vector<std::string> calls = t.a.toolCalls(Rig::kTestPoint);
    std::vector<std::pair<std::string, int>> points;
    for (size_t i = before; i < calls.size(); ++i) {
        int nth = 1;
        for (const auto &p : points) {
            nth += p.first == calls[i] ? 1 : 0;
        }
        points.emplace_back(calls[i], nth);
        if (calls[i] == "repair-done") {
            return points;
        }
    }
    ADD_FAILURE() << "the repair passes no point repair-done; the run passed:\n"
                  << ::testing::PrintToString(std::vector<std::string>(calls.begin() + static_cast<long>(before),
                                                                       calls.end()));
    return {};
}

class NestedDeaths : public ::testing::TestWithParam<NestedDeath> {};

TEST_P(NestedDeaths, TheThirdRunCompletes)
{
    const NestedDeath &n = GetParam();
    if (n.repair != nullptr) {
        repairKilledAt(n, n.repair, n.repairNth);
        return;
    }
    const std::vector<std::pair<std::string, int>> points = repairPoints(n);
    EXPECT_GE(points.size(), 2u) << "a repair passes at least repair and repair-done";
    for (const auto &[point, nth] : points) {
        repairKilledAt(n, point, nth);
    }
}

std::vector<NestedDeath> nestedDeaths()
{
    using P = DeadPatch;
    if (sweepAll()) {
        std::vector<NestedDeath> rows;
        for (P patch : {P::Copied, P::Moved, P::NoRecord}) {
            const char *taken = patch == P::Moved ? "move VelmUpgradePackages" : "copy VelmUpgradePackages";
            const std::vector<std::pair<const char *, int>> firsts = {
                {"journal-open", 1}, {taken, 1}, {"journal-staged", 1}, {"journal-committing", 1},
                {"commit", 1},       {"commit", 2}, {"commit", 3},      {"committed", 1},
            };
            for (const auto &[first, nth] : firsts) {
                rows.push_back({first, nth, nullptr, 0, patch});
            }
        }
        return rows;
    }
    return {
        // A dead run's staging undone and boot partition 2 restored.
        {"journal-open", 1, "repair", 1, P::Copied},
        {"journal-open", 1, "repair-check", 1, P::Copied},
        {"journal-open", 1, "repair-restore", 1, P::Copied},
        {"copy VelmUpgradePackages", 1, "repair-done", 1, P::Copied},
        {"journal-staged", 1, "give-back VelmUpgradePackages", 1, P::Moved},
        // A dead commit finished, and one undone.
        {"journal-committing", 1, "commit", 1, P::Copied},
        {"commit", 2, "committed", 1, P::Copied},
        {"commit", 3, "commit", 1, P::Moved},
        {"commit", 2, "uncommit", 1, P::NoRecord},
        {"committed", 1, "repair-done", 1, P::Copied},
        // The repair killed once it has renamed the copied source aside.
        {"committed", 1, "remove-source", 1, P::Copied},
    };
}

// "journal_open_1_Then_repair_check_1_PatchCopied", "commit_2_ThenEveryRepairPoint_NoRecord".
std::string nestedDeathName(const ::testing::TestParamInfo<NestedDeath> &info)
{
    const NestedDeath &n = info.param;
    std::string name = std::string(n.first) + "_" + std::to_string(n.firstNth) +
                       (n.repair != nullptr ? "_Then_" + std::string(n.repair) + "_" + std::to_string(n.repairNth)
                                            : std::string("_ThenEveryRepairPoint"));
    for (char &c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name + (n.patch == DeadPatch::Copied  ? "_PatchCopied"
                   : n.patch == DeadPatch::Moved ? "_PatchOnTheVolume"
                                                 : "_NoRecord");
}

INSTANTIATE_TEST_SUITE_P(Transaction, NestedDeaths, ::testing::ValuesIn(nestedDeaths()), nestedDeathName);

}  // namespace
