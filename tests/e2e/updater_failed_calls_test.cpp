// Failed system calls of the update run's own process, end to end: the
// striker fails the nth call of a kind (a write, a sync, a rename, a
// removal, a mkdir, an open that creates, a mode change) with ENOSPC or EIO,
// in a good run over an earlier completed update and in the undo of a run
// whose staging fails.  A failed call is never taken for success: the run
// ends with a code of README.md's exit-status table and its stage letter;
// when it ends with 0 (or says "Congratulations", or "R:0:"), everything is
// new and whole; boot partition 2 and the staged update agree, both as the
// run found them or both new; nothing of the patch is lost; and the next
// good run completes.
//
// The README's test command runs the pinned rows, each the call its
// pattern names; with UPDATER_SWEEP=1 (`./build.sh sweep`) every call of
// every kind that the runs make (kRunCalls) fails once with each error.
#include "syscall_rows.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

// The counts of kRunCalls, measured: the calls of every kind in each run.
TEST(RunCalls, TheRunsMakeTheTabledCalls)
{
    std::map<CallRun, std::vector<std::string>> traces;
    for (CallRun run : {CallRun::Fresh, CallRun::OverEarlier, CallRun::Failing}) {
        traces[run] = recordedCalls(run);
    }
    const std::vector<std::string> &failing = traces[CallRun::Failing];
    const size_t undo = undoStart(failing);
    ASSERT_LT(undo, failing.size()) << "the failing run's undo is not in its trace";
    const std::vector<std::string> beforeUndo(failing.begin(), failing.begin() + static_cast<long>(undo));
    const std::vector<std::string> inUndo(failing.begin() + static_cast<long>(undo), failing.end());
    auto count = [](const std::vector<std::string> &lines, const CallKind &kind) {
        int n = 0;
        for (const std::string &l : lines) {
            n += ofKind(l, kind) ? 1 : 0;
        }
        return n;
    };
    std::string measured;
    std::vector<RunCalls> rows;
    for (const CallKind &kind : kCallKinds) {
        // The looks at xz beyond the first are taken off Write and Wait.
        const bool polled = std::string(kind.name) == "Write" || std::string(kind.name) == "Wait";
        auto less = [&](const std::vector<std::string> &lines) { return polled ? extraLooks(lines) : 0; };
        RunCalls c{kind.name, count(traces[CallRun::Fresh], kind) - less(traces[CallRun::Fresh]),
                   count(traces[CallRun::OverEarlier], kind) - less(traces[CallRun::OverEarlier]),
                   count(beforeUndo, kind) - less(beforeUndo), count(inUndo, kind)};
        measured += "{\"" + std::string(c.kind) + "\", " + std::to_string(c.fresh) + ", " +
                    std::to_string(c.overEarlier) + ", " + std::to_string(c.beforeUndo) + ", " +
                    std::to_string(c.undo) + "},\n";
        rows.push_back(c);
    }
    ASSERT_EQ(rows.size(), kRunCalls.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].kind);
        EXPECT_STREQ(rows[i].kind, kRunCalls[i].kind);
        EXPECT_EQ(rows[i].fresh, kRunCalls[i].fresh);
        EXPECT_EQ(rows[i].overEarlier, kRunCalls[i].overEarlier);
        EXPECT_EQ(rows[i].beforeUndo, kRunCalls[i].beforeUndo);
        EXPECT_EQ(rows[i].undo, kRunCalls[i].undo);
    }
    if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "the runs make these calls:\n" << measured;
    }
}

// The stage letters of each exit code of README.md's table ('*': any).
const std::map<int, std::string> kExitStages = {
    {0, "RS"},  {255, "A"}, {1, "A"},   {2, "*"},   {3, "A"},   {5, "A"},   {6, "A"},   {7, "A"},
    {8, "A"},   {9, "A"},   {10, "A"},  {12, "A"},  {13, "A"},  {15, "AP"}, {16, "AP"}, {19, "AP"},
    {20, "A"},  {21, "AP"}, {26, "AC"}, {56, "A"},  {57, "A"},  {58, "A"},  {61, "C"},
};

// The run's code is in the table, and its last progress is the code's
// stage letter with the negative code; or, with 21 at once (the run lock
// not had), the progress as the run found it.
bool endsAsTheTableSays(int status, const std::string &progress, const std::string &progressBefore)
{
    auto row = kExitStages.find(status);
    if (row == kExitStages.end()) {
        return false;
    }
    if (status == 21 && progress == progressBefore) {
        return true;
    }
    std::smatch m;
    static const std::regex value(R"(^([A-Z]):(-?\d+):$)");
    return std::regex_match(progress, m, value) && std::stoi(m[2].str()) == -status &&
           (row->second == "*" || row->second.find(m[1].str()) != std::string::npos);
}

// Boot partition 2 and the staged update new and whole: the staged update
// of the patch, or (a failed copy of the packages only logs, and the run
// goes on without them) its archive alone with the packages still in the
// update directory.
bool newAndWhole(const TransactionRig &t, const RunResult &r, const Patch &p)
{
    if (t.bootFiles() != bootOfPatch(p.images())) {
        return false;
    }
    Files staged = stagedUpdate(t.a);
    if (stagedUpdateIs(staged, p)) {
        return true;
    }
    const std::string source = t.patchDir_ + "/packages/" + p.package();
    for (const auto &f : staged) {
        if (f.first.starts_with("VelmUpgradePackages/")) {
            return false;
        }
    }
    staged["VelmUpgradePackages/" + p.package()] = p.packageText();
    return hasLine(r.syslog, " mv packages to /volume1/VelmUpgradePackages fail\\.$") &&
           t.a.readFile(source) == p.packageText() && stagedUpdateIs(staged, p);
}

struct FailedCallRow {
    const char *name;   // a pinned row's, or nullptr
    CallAt call;
    const char *error;
};

void PrintTo(const FailedCallRow &row, std::ostream *os)
{
    *os << describe(row.call) << " failed with " << row.error;
}

class FailedCall : public ::testing::TestWithParam<FailedCallRow> {};

TEST_P(FailedCall, IsNeverTakenForSuccess)
{
    const FailedCallRow &row = GetParam();
    Struck s = strikeAt(row.call, row.error);
    ASSERT_TRUE(s.hit) << "the row's call failed no run";
    TransactionRig &t = *s.rig;
    const RunResult &r = s.run;
    const Patch &p = kStruckPatch;
    const std::string what = s.line + " failed with " + row.error;
    SCOPED_TRACE(what);
    EXPECT_FALSE(r.timedOut);

    // How the run ends.  A failed write of the progress file may leave an
    // earlier value in it.
    const std::string progress = progressText(t.a);
    const bool progressStruck = s.line.find("/tmp/update.progress") != std::string::npos;
    EXPECT_TRUE(kExitStages.count(r.status)) << "exit status " << r.status << "\n" << t.log_;
    EXPECT_TRUE(progressStruck || endsAsTheTableSays(r.status, progress, s.progressBefore))
        << "exit status " << r.status << ", progress " << progress << "\n" << t.log_;
    const std::string log = t.a.readFile(kLogFile);
    const bool saysDone = t.log_.find(kDone) != std::string::npos || log.find(kDone, s.logBefore.size()) != std::string::npos;
    const bool progressDone = progress != s.progressBefore && (progress == "R:0:" || progress == "S:0:");
    if (r.status == 0 || saysDone || progressDone) {
        // Reported done: it is.
        EXPECT_EQ(r.status, 0) << t.log_;
        EXPECT_TRUE(saysDone) << t.log_;
        EXPECT_TRUE(progressStruck || progress == "R:0:") << progress;
        EXPECT_TRUE(newAndWhole(t, r, p)) << t.bootAndStaging();
        // Or a copied source that could not be removed is left to the next
        // run, named by a journal at "committed" alone.
        if (!t.sourcesLeftForTheNextRun()) {
            t.expectNoRunFolders("a run that ended with 0");
        }
        EXPECT_FALSE(t.onVolume("velmst@ging") || t.onVolume("velmpr@vious")) << t.log_;
    } else {
        // As the run found them, both new, or (a rollback that could not
        // mount boot partition 2, say) with the journal by which the next
        // run repairs them.
        EXPECT_TRUE(t.agree(s.bootBefore, s.stagedBefore, p) || t.journalLeft()) << t.bootAndStaging();
    }
    t.expectNothingLost(p, "after the failed call");

    t.expectComplete(t.rerun(), p, "the next good run");
    t.expectNoCopiedSourceLeft("the next good run");
}

std::vector<FailedCallRow> failedCallRows()
{
    if (sweepAll()) {
        std::vector<FailedCallRow> rows;
        for (const char *error : {"ENOSPC", "EIO"}) {
            for (CallRun run : {CallRun::OverEarlier, CallRun::Failing}) {
                for (const CallKind &kind : kCallKinds) {
                    if (std::string(kind.name) == "Wait") {
                        continue;   // a wait of the run fails with neither
                    }
                    for (int n = 1; n <= tabledCalls(kind.name, run); ++n) {
                        rows.push_back({nullptr, {run, kind.name, n, ""}, error});
                    }
                }
            }
        }
        return rows;
    }
    const CallRun over = CallRun::OverEarlier, undo = CallRun::Failing;
    return {
        // The backup, the journal's records, the decompression's output.
        {"TheBackupMarkersWrite", {over, "Write", 1, R"(^write\(\d+</volume1/velmb@ckup/\.backup\.complete\.[0-9a-f]{16}>)"}, "ENOSPC"},
        {"TheBackupsCopy", {over, "Create", 1, R"(^openat\(\d+</volume1/velmb@ckup>, "zImage")"}, "ENOSPC"},
        {"TheBackupCopysMode", {over, "Fchmod", 1, R"(^fchmod\(\d+</volume1/velmb@ckup/zImage>)"}, "EIO"},
        {"TheJournalsFirstRecord", {over, "Write", 1, R"(staging\.journal\.[0-9a-f]{16}>, "\d+\\nstate open\\n",)"}, "EIO"},
        {"TheStagingFolder", {over, "Mkdir", 1, R"(^mkdirat\(\d+</volume1>, "\.new-velmst@ging\.[0-9a-f]{16}")"}, "ENOSPC"},
        {"XzsOutputSync", {over, "Fsync", 1, R"(^fsync\(\d+</volume1/velmst@ging/VelmUpgrade\.tar>\))"}, "EIO"},
        {"TheStagedChecksumFile", {over, "Create", 1, R"(^openat\(\d+</volume1/velmst@ging>, "checksum\.velm")"}, "ENOSPC"},
        {"ThePackagesCopysMode", {over, "Fchmod", 1, R"(^fchmod\(\d+</volume1/velmst@ging/VelmUpgradePackages>)"}, "EIO"},
        {"TheStagingsSync", {over, "Syncfs", 1, R"(^syncfs\(\d+</volume1>\))"}, "EIO"},
        // The commit.
        {"TheCommittingRecord", {over, "Write", 1, R"(staging\.journal\.[0-9a-f]{16}>, "\d+\\nstate committing)"}, "ENOSPC"},
        {"TheSetAsideFolderPlaced", {over, "Rename", 1, R"(^renameat2\(\d+</volume1>, "\.new-velmpr@vious\.[0-9a-f]{16}", \d+</volume1>, "velmpr@vious")"}, "EIO"},
        {"TheSetAsideFolder", {over, "Mkdir", 1, R"(^mkdirat\(\d+</volume1>, "\.new-velmpr@vious\.[0-9a-f]{16}")"}, "ENOSPC"},
        {"TheEarlierArchiveSetAside", {over, "Rename", 1, R"(^renameat\(\d+</volume1/velmst@ging>, "VelmUpgrade\.tar", \d+</volume1/velmpr@vious>)"}, "ENOSPC"},
        {"TheNewArchivePlaced", {over, "Rename", 1, R"(^renameat2\(\d+</volume1/velmst@ging>, "VelmUpgrade\.tar", \d+</volume1>)"}, "EIO"},
        {"TheLastEntryPlaced", {over, "Rename", 1, R"(^renameat2\(\d+</volume1/velmst@ging>, "VelmUpgradePackages")"}, "EIO"},
        {"TheCommitsSync", {over, "Syncfs", 2, R"(^syncfs\(\d+</volume1>\))"}, "EIO"},
        {"TheSetAsideFoldersRemoval", {over, "Unlink", 1, R"(^unlinkat\(\d+</volume1>, "velmpr@vious", AT_REMOVEDIR\))"}, "EIO"},
        {"TheBackupMarkersRemoval", {over, "Unlink", 1, R"(^unlinkat\(\d+</volume1/velmb@ckup>, "backup\.complete", 0\))"}, "EIO"},
        // The undo of a failed staging and the rollback.
        {"TheUndosFolderRemoval", {undo, "Unlink", 1, R"(^unlinkat\(\d+</volume1>, "velmst@ging", AT_REMOVEDIR\))"}, "EIO"},
        {"TheUndosJournalRemoval", {undo, "Unlink", 1, R"(^unlinkat\(\d+</volume1/velmb@ckup>, "staging\.journal", 0\))"}, "EIO"},
        {"TheUndosBackupFolderSync", {undo, "Fsync", 1, R"(^fsync\(\d+</volume1/velmb@ckup>\))"}, "EIO"},
        {"TheRollbacksRemoval", {undo, "Unlink", 1, R"(^unlink\("/tmp/bootmnt/zImage"\))"}, "EIO"},
        {"TheUndosBackupMarkersRemoval", {undo, "Unlink", 1, R"(^unlinkat\(\d+</volume1/velmb@ckup>, "backup\.complete", 0\))"}, "ENOSPC"},
        {"TheFailureLine", {undo, "Write", 1, R"(velmupdate\.log>, ".*Failed to accomplish)"}, "ENOSPC"},
        {"TheRootFlush", {undo, "Syncfs", 1, R"(^syncfs\(\d+</>\))"}, "EIO"},
    };
}

// A removal of the copied packages' source that fails after the commit: the
// run completes all the same (its commit is on the disk), leaves the source
// and a journal at "committed" that names it, with the record of the run
// in progress, and the next run removes it before its own update.
struct SourceRow {
    const char *name;
    const char *kind;
    const char *pattern;
};

void PrintTo(const SourceRow &row, std::ostream *os)
{
    *os << row.name;
}

class CopiedSourceNotRemoved : public ::testing::TestWithParam<SourceRow> {};

TEST_P(CopiedSourceNotRemoved, TheNextRunRemovesIt)
{
    const SourceRow &row = GetParam();
    Struck s = strikeAt({CallRun::Fresh, row.kind, 1, row.pattern}, "EIO");
    ASSERT_TRUE(s.hit) << "the row's call failed no run";
    TransactionRig &t = *s.rig;
    const Patch &p = kStruckPatch;
    SCOPED_TRACE(s.line + " failed with EIO");
    EXPECT_EQ(s.run.status, 0) << t.log_;
    EXPECT_EQ(progressText(t.a), "R:0:");
    EXPECT_TRUE(newAndWhole(t, s.run, p)) << t.bootAndStaging();
    EXPECT_TRUE(t.a.exists(t.patchDir_ + "/packages") || t.a.exists(t.patchDir_ + "/.packages.committed")) << t.log_;
    EXPECT_TRUE(t.sourcesLeftForTheNextRun()) << t.bootAndStaging();
    EXPECT_TRUE(t.volumeFile("velmb@ckup/staging.journal").find("\ncopied VelmUpgradePackages ") != std::string::npos);
    EXPECT_FALSE(t.onVolume("velmst@ging") || t.onVolume("velmpr@vious")) << t.log_;

    RunResult r = t.rerun();
    t.expectComplete(r, p, "the next run");
    EXPECT_TRUE(hasLine(r.syslog, "velmb@ckup/staging\\.journal: the commit of an update is on the disk: the sources of "
                                  "its copies are removed$"))
        << t.log_;
    EXPECT_FALSE(t.a.exists(t.patchDir_ + "/packages") || t.a.exists(t.patchDir_ + "/.packages.committed")) << t.log_;
}

INSTANTIATE_TEST_SUITE_P(
    Transaction, CopiedSourceNotRemoved,
    ::testing::Values(
        SourceRow{"AFileInIt", "Unlink", R"(^unlinkat\(\d+</upd@te/\.packages\.committed>, "App7501\.spk", 0\))"},
        SourceRow{"ItsFolder", "Unlink", R"(^unlinkat\(\d+</upd@te>, "\.packages\.committed", AT_REMOVEDIR\))"},
        SourceRow{"ItsRename", "Rename", R"(^renameat2\(\d+</upd@te>, "packages", \d+</upd@te>, "\.packages\.committed")"}),
    [](const ::testing::TestParamInfo<SourceRow> &info) { return std::string(info.param.name); });

// "TheCommitsSync_EIO", "Rename_3_OverEarlier_ENOSPC", "Unlink_2_Undo_EIO".
std::string failedCallName(const ::testing::TestParamInfo<FailedCallRow> &info)
{
    const FailedCallRow &row = info.param;
    if (row.name != nullptr) {
        return std::string(row.name) + "_" + row.error;
    }
    const char *run = row.call.run == CallRun::Fresh         ? "Fresh"
                      : row.call.run == CallRun::OverEarlier ? "OverEarlier"
                                                             : "Undo";
    return row.call.kind + "_" + std::to_string(row.call.nth) + "_" + run + "_" + row.error;
}

INSTANTIATE_TEST_SUITE_P(Transaction, FailedCall, ::testing::ValuesIn(failedCallRows()), failedCallName);

}  // namespace
