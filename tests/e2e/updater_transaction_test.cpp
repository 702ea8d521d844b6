// The update as one transaction, end to end: a run killed at a point of its
// own (a record of its journal, a copy, a step of its commit) or at a system
// call (a rename, an unlink, a mkdir, a write, a sync, an open that creates,
// a mode change, the wait for an outside program), followed by a good run of
// the same patch, by a failing run and a good one, or by a good run of
// another patch.  After every run boot partition 2 and the staged update
// agree: both as the killed run found them, or both new and whole; and
// nothing the patch carried is lost.  Every row's kill must happen, at the
// point or the call it names.
//
// The README's test command runs every point of the run (kNamedPoints,
// checked against the points a run passes) and pinned system calls, each
// named by a pattern over its arguments; with UPDATER_SWEEP=1
// (`./build.sh sweep`) every point that a recorded run passes and every
// system call of the run that kRunCalls counts is a row, with every
// follow-up, over both starting states.
#include "recorded_run.h"
#include "syscall_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

enum class FollowUp { Good, FailingThenGood, OtherPatch };

// A test point (the nth time it is reached), or a system call.
struct KillAt {
    const char *name;   // a pinned call's, or nullptr
    std::string point;  // empty for a system call
    int nth;
    CallAt call;
    FollowUp followUp;
    CallRun start;
};

void PrintTo(const KillAt &k, std::ostream *os)
{
    *os << (k.point.empty() ? describe(k.call) : k.point + " #" + std::to_string(k.nth));
}

class KilledRun : public ::testing::TestWithParam<KillAt> {};

TEST_P(KilledRun, NextRunsFinishOrUndoIt)
{
    const KillAt &k = GetParam();
    const Patch &p2 = kStruckPatch;
    const Patch p3{7502};

    // The killed run.
    std::unique_ptr<TransactionRig> rig;
    Files bootBefore, stagedBefore;
    RunResult killed;
    std::string struck = k.point + " #" + std::to_string(k.nth);
    if (k.point.empty()) {
        Struck s = strikeAt(k.call, "");
        ASSERT_TRUE(s.hit) << "the row's kill never happened";
        rig = std::move(s.rig);
        bootBefore = s.bootBefore;
        stagedBefore = s.stagedBefore;
        killed = s.run;
        struck = s.line;
    } else {
        rig = callRunRig(k.start);
        bootBefore = rig->bootFiles();
        stagedBefore = stagedUpdate(rig->a);
        killed = rig->runProgram({}, rig->killAtPoint(k.point, k.nth));
        ASSERT_TRUE(rig->pointKilled()) << "the run never reached " << k.point << " #" << k.nth << "\n" << rig->log_;
    }
    SCOPED_TRACE("killed at " + struck);
    TransactionRig &t = *rig;
    EXPECT_EQ(killed.signal, SIGKILL) << "exit status " << killed.status << "\n" << t.log_;
    ASSERT_FALSE(killed.timedOut);
    // What the killed run left is for the next run to finish or undo;
    // nothing of the patch is lost meanwhile.
    t.expectNothingLost(p2, "after the killed run");

    switch (k.followUp) {
    case FollowUp::Good:
        t.expectComplete(t.rerun(), p2, "the same patch again");
        break;
    case FollowUp::FailingThenGood: {
        RunResult r = t.rerun(true);
        EXPECT_EQ(r.status, 26) << t.log_;
        t.expectAgree(bootBefore, stagedBefore, p2, "after the failing run");
        t.expectNothingLost(p2, "after the failing run");
        t.expectComplete(t.rerun(), p2, "then a good run");
        break;
    }
    case FollowUp::OtherPatch:
        t.layOut(p3);
        t.expectComplete(t.rerun(), p3, "another patch");
        break;
    }
}

// The test points that a good run of a start passes, recorded once per
// test program.
const std::vector<std::string> &recordedPoints(CallRun start)
{
    static std::map<CallRun, std::vector<std::string>> points;
    auto it = points.find(start);
    if (it == points.end()) {
        std::unique_ptr<TransactionRig> t = callRunRig(start);
        t->a.fakeTool(Rig::kTestPoint);
        RunResult r = t->runProgram({}, {TransactionRig::testPoints()});
        if (r.status != 0) {
            throw std::runtime_error("the run whose points are recorded ended with " + std::to_string(r.status) +
                                     ":\n" + t->log_);
        }
        it = points.emplace(start, t->a.toolCalls(Rig::kTestPoint)).first;
    }
    return it->second;
}

// The test command's points, each killed over an earlier update: every
// point of the run, the commit at each of its steps.
const std::vector<PointAt> kNamedPoints = {
    {"record", 1},         {"backup", 1},       {"journal-open", 1}, {"copy VelmUpgradePackages", 1},
    {"journal-staged", 1}, {"journal-committing", 1}, {"commit", 1}, {"commit", 2},
    {"commit", 3},         {"committed", 1},          {"remove-source", 1},
};

// Another patch unpacked where the dead run's copied sources were: the
// next run's clean-up takes none of its entries for theirs.
const PointAt kBeforeTheCleanUp = {"committed", 1};

std::vector<KillAt> killedRunRows()
{
    const std::vector<FollowUp> all = {FollowUp::Good, FollowUp::FailingThenGood, FollowUp::OtherPatch};
    const std::vector<CallRun> starts = {CallRun::Fresh, CallRun::OverEarlier};
    std::vector<KillAt> out;
    if (sweepAll()) {
        // Every point that a run passes, where this process may run them.
        const bool points = sweepSelects("Transaction/KilledRun");
        for (FollowUp f : all) {
            for (CallRun s : starts) {
                for (const auto &[point, nth] : points ? numberedPoints(recordedPoints(s)) : std::vector<PointAt>{}) {
                    out.push_back({nullptr, point, nth, {}, f, s});
                }
                for (const CallKind &kind : kCallKinds) {
                    for (int n = 1; n <= tabledCalls(kind.name, s); ++n) {
                        out.push_back({nullptr, "", n, {s, kind.name, n, ""}, f, s});
                    }
                }
            }
        }
        return out;
    }
    for (const auto &[point, nth] : kNamedPoints) {
        out.push_back({nullptr, point, nth, {}, FollowUp::FailingThenGood, CallRun::OverEarlier});
    }
    out.push_back({nullptr, kBeforeTheCleanUp.first, kBeforeTheCleanUp.second, {}, FollowUp::OtherPatch, CallRun::Fresh});
    // System calls, each pinned by its arguments: the points at which the
    // program before the transaction lost the earlier staging or kept the
    // dead run's, and each kind at a step of its own with each follow-up.
    struct Pinned {
        const char *name;
        const char *kind;
        int nth;
        const char *pattern;
        FollowUp followUp;
        CallRun start;
    };
    const FollowUp good = FollowUp::Good, failing = FollowUp::FailingThenGood, other = FollowUp::OtherPatch;
    const CallRun fresh = CallRun::Fresh, over = CallRun::OverEarlier;
    const Pinned pinned[] = {
        {"SetAsideCleanUp", "Unlink", 1, R"(^unlinkat\(\d+</volume1/velmpr@vious>, "checksum\.velm")", failing, over},
        {"XzsOutputSync", "Fsync", 1, R"(^fsync\(\d+</volume1/velmst@ging/VelmUpgrade\.tar>\))", failing, over},
        {"PackagesJournaled", "Write", 1, R"(staging\.journal\.[0-9a-f]{16}>, "\d+\\nstate open\\ncopied VelmUpgradePackages)", failing, over},
        {"DecompressionsFirstLook", "Wait", 1, R"(^wait4\(\d+, 0x[0-9a-f]+, WNOHANG, NULL\))", failing, over},
        {"CommitsSync", "Syncfs", 2, R"(^syncfs\(\d+</volume1>\))", failing, over},
        {"BackupMarker", "Rename", 1, R"(^renameat\(\d+</volume1/velmb@ckup>, "\.backup\.complete\.[0-9a-f]{16}")", good, fresh},
        {"EarlierArchiveSetAside", "Rename", 1, R"(^renameat\(\d+</volume1/velmst@ging>, "VelmUpgrade\.tar", \d+</volume1/velmpr@vious>)", other, over},
        {"LastEntryPlaced", "Rename", 1, R"(^renameat2\(\d+</volume1/velmst@ging>, "VelmUpgradePackages")", good, over},
        {"BackupMarkerRemoved", "Unlink", 1, R"(^unlinkat\(\d+</volume1/velmb@ckup>, "backup\.complete", 0\))", good, fresh},
        {"CopiedSourceRemoved", "Unlink", 1, R"(^unlinkat\(\d+</upd@te>, "\.packages\.committed", AT_REMOVEDIR\))", other, fresh},
        {"BackupFolderPlaced", "Rename", 1, R"(^renameat2\(\d+</volume1>, "\.new-velmb@ckup\.[0-9a-f]{16}", \d+</volume1>, "velmb@ckup")", failing, fresh},
        {"BackupFolder", "Mkdir", 1, R"(^mkdirat\(\d+</volume1>, "\.new-velmb@ckup\.[0-9a-f]{16}")", good, fresh},
        {"StagingFolder", "Mkdir", 1, R"(^mkdirat\(\d+</volume1>, "\.new-velmst@ging\.[0-9a-f]{16}")", failing, fresh},
        {"SetAsideFolder", "Mkdir", 1, R"(^mkdirat\(\d+</volume1>, "\.new-velmpr@vious\.[0-9a-f]{16}")", other, over},
        {"BootChecksumFileSync", "Fsync", 1, R"(^fsync\(\d+</tmp/bootmnt>\))", good, fresh},
        {"DecompressionsTarget", "Create", 1, R"(^openat\(\d+</volume1/velmst@ging>, "VelmUpgrade\.tar")", other, fresh},
        {"PackagesFolderMode", "Fchmod", 1, R"(^fchmod\(\d+</volume1/velmst@ging/VelmUpgradePackages>)", good, over},
        {"BackupCopy", "Write", 1, R"(^write\(\d+</volume1/velmb@ckup/zImage>)", good, fresh},
        // Between the creation of the record's temporary and its rename: the
        // next run leaves no temporary behind.
        {"RecordsTemporary", "Write", 1, R"(^write\(\d+</var/lib/updater/\.run\.record\.[0-9a-f]{16}>)", good, fresh},
    };
    for (const Pinned &p : pinned) {
        out.push_back({p.name, "", p.nth, {p.start, p.kind, p.nth, p.pattern}, p.followUp, p.start});
    }
    return out;
}

// "commit_2_ThenGood_Fresh", "Rename_4_ThenOtherPatch_OverEarlier",
// "Unlink_SetAsideCleanUp_ThenFailingThenGood_OverEarlier".
std::string killedRunName(const ::testing::TestParamInfo<KillAt> &info)
{
    const KillAt &k = info.param;
    std::string name = !k.point.empty()    ? k.point + "_" + std::to_string(k.nth)
                       : k.name != nullptr ? k.call.kind + "_" + k.name
                                           : k.call.kind + "_" + std::to_string(k.nth);
    for (char &c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    name += k.followUp == FollowUp::Good              ? "_ThenGood"
            : k.followUp == FollowUp::FailingThenGood ? "_ThenFailingThenGood"
                                                      : "_ThenOtherPatch";
    return name + (k.start == CallRun::Fresh ? "_Fresh" : "_OverEarlier");
}

INSTANTIATE_TEST_SUITE_P(Transaction, KilledRun, ::testing::ValuesIn(killedRunRows()), killedRunName);

// The test command's points are those a good run passes: a point the run
// gains has no row until it is added to kNamedPoints.
TEST(KilledRunPoints, EveryPointOfTheRunHasItsRow)
{
    EXPECT_EQ(pointsWithoutRows(recordedPoints(CallRun::OverEarlier), kNamedPoints), "");
    EXPECT_EQ(rowsNotReached(recordedPoints(CallRun::OverEarlier), kNamedPoints), "");
    EXPECT_EQ(rowsNotReached(recordedPoints(CallRun::Fresh), {kBeforeTheCleanUp}), "");
}

// The check fails for a run that passes a point of no row, or fewer times
// than a row counts.
TEST(KilledRunPoints, APointWithoutItsRowFailsTheCheck)
{
    std::vector<std::string> run;
    for (const auto &[point, nth] : kNamedPoints) {
        run.push_back(point);
    }
    EXPECT_EQ(pointsWithoutRows(run, kNamedPoints), "");
    EXPECT_EQ(rowsNotReached(run, kNamedPoints), "");
    std::vector<std::string> gained = run;
    gained.insert(gained.begin() + 3, "journal-sealed");
    EXPECT_NE(pointsWithoutRows(gained, kNamedPoints).find("no row at { \"journal-sealed\" }"), std::string::npos)
        << pointsWithoutRows(gained, kNamedPoints);
    std::vector<std::string> lost = run;
    lost.erase(std::find(lost.begin(), lost.end(), "commit"));
    EXPECT_NE(rowsNotReached(lost, kNamedPoints).find(", not commit #3"), std::string::npos)
        << rowsNotReached(lost, kNamedPoints);
}

}  // namespace

namespace {

// The system calls of a whole run, one line each ("PID call(args) = result",
// descriptors with their paths), as strace -f -y prints them.
std::vector<std::string> traced(Rig &t, const std::vector<std::string> &environment = {})
{
    // The leak checker of the sanitizer build cannot work under a tracer.
    std::vector<std::string> argv = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    for (const char *w : {"/usr/bin/strace", "-f", "-y", "-qq", "-s", "64", "-o", "/.sandbox/trace", "-e",
                          "trace=mkdir,mkdirat,fsync,fdatasync,syncfs,openat,rename,renameat,renameat2,unlink,"
                          "unlinkat,write,pwrite64,copy_file_range,ftruncate"}) {
        argv.push_back(w);
    }
    argv.push_back(std::string(kPatchDir) + "/updater");
    argv.push_back("-v");
    argv.push_back(kVolume);
    RunResult r = t.a.run(argv, "/");
    t.log_ = allLines(r.syslog);
    EXPECT_EQ(r.status, 0) << t.log_;
    return sandbox::splitLines(t.a.readFile("/.sandbox/trace"));
}

// The first line at or after `from` that matches, or the line count.
size_t find(const std::vector<std::string> &lines, const std::string &pattern, size_t from = 0)
{
    const std::regex re(pattern);
    for (size_t i = from; i < lines.size(); ++i) {
        if (std::regex_search(lines[i], re)) {
            return i;
        }
    }
    return lines.size();
}

size_t findLast(const std::vector<std::string> &lines, const std::string &pattern)
{
    const std::regex re(pattern);
    for (size_t i = lines.size(); i-- > 0;) {
        if (std::regex_search(lines[i], re)) {
            return i;
        }
    }
    return lines.size();
}

// The record of the run in progress, on a root filesystem that may have no
// journal, leaves at most what a preen clears: its temporary is made and
// its folder synced while it is still empty, then it is written, synced
// and renamed, and the folder synced; it is emptied and synced before its
// name goes, and the folder synced after.
void expectRecordOrder(const std::vector<std::string> &t)
{
    const std::string temp = R"(\.run\.record\.[0-9a-f]{16})";
    const size_t made = find(t, R"(openat\(\d+</var/lib/updater>, ")" + temp + R"(", O_WRONLY\|O_CREAT\|O_EXCL)");
    ASSERT_LT(made, t.size()) << "the record's temporary";
    const size_t named = find(t, R"(fsync\(\d+</var/lib/updater>\)\s+= 0)", made);
    const size_t written = find(t, R"(write\(\d+</var/lib/updater/)" + temp + ">", made);
    const size_t synced = find(t, R"(fsync\(\d+</var/lib/updater/)" + temp + R"(>\)\s+= 0)", made);
    const size_t renamed = find(t, R"(renameat\(\d+</var/lib/updater>, ")" + temp + R"(", \d+</var/lib/updater>, "run\.record"\))", made);
    EXPECT_LT(named, written) << "the temporary's name is on the disk before its text";
    EXPECT_LT(written, synced);
    EXPECT_LT(synced, renamed);
    ASSERT_LT(renamed, t.size());
    EXPECT_LT(find(t, R"(fsync\(\d+</var/lib/updater>\)\s+= 0)", renamed), t.size()) << "the rename is synced";
    const size_t emptied = find(t, R"(ftruncate\(\d+</var/lib/updater/run\.record>, 0\)\s+= 0)", renamed);
    const size_t emptySynced = find(t, R"(fsync\(\d+</var/lib/updater/run\.record>\)\s+= 0)", emptied);
    const size_t removed = find(t, R"(unlinkat\(\d+</var/lib/updater>, "run\.record", 0\)\s+= 0)", renamed);
    ASSERT_LT(removed, t.size()) << "the record is removed";
    EXPECT_LT(emptied, emptySynced) << "the record is emptied before it goes";
    EXPECT_LT(emptySynced, removed);
    EXPECT_LT(find(t, R"(fsync\(\d+</var/lib/updater>\)\s+= 0)", removed), t.size()) << "the removal is synced";
}

// What reaches the disk before what: the backup folder's name and copies
// before boot partition 2's first byte; the staged files, the checksum file
// and the commit before the final progress; a source on another filesystem
// removed only after its copy is synced; the record of the run in progress
// as expectRecordOrder says.
void expectDurableOrder(const std::vector<std::string> &t, bool package)
{
    expectRecordOrder(t);
    const size_t firstBootWrite = find(t, R"(write\(\d+</tmp/bootmnt/)");
    {
        const size_t made = find(t, R"(renameat2\(\d+</volume1>, "\.new-velmb@ckup\.[0-9a-f]{16}", \d+</volume1>, "velmb@ckup")");
        const size_t marker = find(t, R"(renameat\(\d+</volume1/velmb@ckup>, "\.backup\.complete\.[0-9a-f]{16}", \d+</volume1/velmb@ckup>, "backup\.complete")");
        ASSERT_LT(made, t.size());
        ASSERT_LT(firstBootWrite, t.size());
        EXPECT_LT(find(t, R"(fsync\(\d+</volume1>\)\s+= 0)", made), firstBootWrite) << "the folder's name";
        EXPECT_LT(marker, firstBootWrite);
        EXPECT_LT(find(t, R"(fsync\(\d+</volume1>\)\s+= 0)", marker), firstBootWrite) << "after the marker";
    }
    const size_t lastPlaced = findLast(t, R"(renameat2\(\d+</volume1/velmst@ging>, "[^"]+", \d+</volume1>)");
    const size_t done = find(t, R"(write\(\d+</tmp/update\.progress>, "R:0:)");
    ASSERT_LT(lastPlaced, t.size());
    ASSERT_LT(done, t.size());
    const size_t synced = find(t, R"(syncfs\(\d+</volume1>\)\s+= 0)", lastPlaced);
    EXPECT_LT(synced, done) << "the commit is on the disk before R:0";
    EXPECT_LT(find(t, R"(fsync\(\d+</volume1/velmst@ging/VelmUpgrade\.tar>\)\s+= 0)"), lastPlaced)
        << "xz's output";
    EXPECT_LT(find(t, R"(fsync\(\d+</volume1/velmst@ging/checksum\.velm>\)\s+= 0)"), lastPlaced);
    if (!package) {
        return;
    }
    const size_t sourceGone = find(t, R"(renameat2\(\d+</upd@te>, "packages", \d+</upd@te>, "\.packages\.committed", RENAME_NOREPLACE\))");
    ASSERT_LT(sourceGone, t.size()) << "the package's source is removed";
    EXPECT_GT(sourceGone, synced) << "a source goes only after its copy is synced";
    // The copy is written whole and synced once, with the volume, before
    // the journal says that it is staged.
    const size_t copied =
        findLast(t, R"((write\(|copy_file_range\(.*, )\d+</volume1/velmst@ging/VelmUpgradePackages/App7501\.spk>)");
    const size_t stagedRecord = find(t, R"(renameat\(\d+</volume1/velmb@ckup>, "\.staging\.journal\.[0-9a-f]{16}", \d+</volume1/velmb@ckup>, "staging\.journal"\))", copied);
    ASSERT_LT(copied, t.size()) << "the package is copied";
    ASSERT_LT(stagedRecord, t.size());
    EXPECT_LT(find(t, R"(syncfs\(\d+</volume1>\)\s+= 0)", copied), stagedRecord);
}

class Durability : public ::testing::Test, public TransactionRig {};

// A whole update, and a rerun that finishes the commit of a run killed in
// it, from a trace of their system calls.
TEST_F(Durability, EverythingReportedDoneIsOnTheDisk)
{
    layOut(Patch{7501});
    expectDurableOrder(traced(*this), true);
}

TEST_F(Durability, ARerunFinishesADeadCommitBeforeItsOwnRun)
{
    layOut(Patch{7501});
    stopDuring(kTestPoint, "*' commit '*", "KILL", "true", 2);
    RunResult killed = update({"-v", kVolume}, {std::string("UPDATER_TEST_POINT_PROGRAM=") + kTestPoint});
    ASSERT_NE(killed.status, 0) << log_;
    std::vector<std::string> t = traced(*this);
    EXPECT_TRUE(std::regex_search(log_, std::regex("an update died in its commit: the commit is finished"))) << log_;
    // The dead run's commit is finished and synced before this run writes
    // boot partition 2 again.
    const size_t finished = find(t, R"(renameat2\(\d+</volume1/velmst@ging>, "[^"]+", \d+</volume1>)");
    const size_t firstBootWrite = find(t, R"(write\(\d+</tmp/bootmnt/)");
    ASSERT_LT(finished, firstBootWrite);
    const size_t synced = find(t, R"(syncfs\(\d+</volume1>\)\s+= 0)", finished);
    EXPECT_LT(synced, firstBootWrite);
    // The dead run's copied package leaves the update directory only then;
    // this run has no package left to stage.
    const size_t sourceGone = find(t, R"(renameat2\(\d+</upd@te>, "packages", \d+</upd@te>, "\.packages\.committed", RENAME_NOREPLACE\))");
    EXPECT_GT(sourceGone, synced);
    EXPECT_LT(sourceGone, firstBootWrite);
    expectDurableOrder(t, false);
}

}  // namespace

namespace {

class Transaction : public ::testing::Test, public TransactionRig {};

// Where anyone may make entries in the volume's root, a user takes the
// names that a run killed in its staging left free, and the program's own
// ones: a failing run leaves the earlier update and the user's entries as
// they were, and a good run moves the user's entries aside, deleting none.
TEST_F(Transaction, OtherUsersEntriesAfterAKillAreNeverCountedOrDeleted)
{
    ASSERT_EQ(chmod(a.host(kVolume).c_str(), 01777), 0);
    layOut(Patch{7500});
    ASSERT_EQ(update().status, 0) << log_;
    const Files bootBefore = bootFiles();
    const Files stagedBefore = stagedUpdate(a);
    layOut(Patch{7501});
    stopDuring(kTestPoint, "*' copy VelmUpgradePackages '*", "KILL", "true");
    ASSERT_NE(update({"-v", kVolume}, {std::string("UPDATER_TEST_POINT_PROGRAM=") + kTestPoint}).status, 0);
    RunResult planted = a.run({"/usr/bin/setpriv", "--reuid=1000", "--regid=1000", "--clear-groups", "/bin/sh", "-c",
                               "cd /volume1 && echo mine > VelmUpgrade.tar.gz && mkdir sas_fw_upgrade_tool velmpr@vious"
                               " && echo mine > sas_fw_upgrade_tool/tool.bin && echo mine > velmpr@vious/keep"});
    ASSERT_EQ(planted.status, 0) << planted.err;
    auto theUsers = [&] {
        Files files = treeOf(a, kVolume);
        std::erase_if(files, [](const auto &f) { return f.second != "mine\n"; });
        return files.size();
    };
    RunResult r = rerun(true);
    EXPECT_EQ(r.status, 26) << log_;
    EXPECT_EQ(bootFiles(), bootBefore) << log_;
    Files staged = stagedUpdate(a);
    EXPECT_EQ(staged.erase("VelmUpgrade.tar.gz") + staged.erase("sas_fw_upgrade_tool/tool.bin"), 2u);
    EXPECT_EQ(staged, stagedBefore) << log_;
    EXPECT_EQ(theUsers(), 3u);
    r = rerun();
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_EQ(bootFiles(), bootOfPatch(Patch{7501}.images())) << log_;
    staged = stagedUpdate(a);
    staged.erase("sas_fw_upgrade_tool/tool.bin");   // no staged tool replaces the user's
    EXPECT_TRUE(stagedUpdateIs(staged, Patch{7501})) << ::testing::PrintToString(staged);
    EXPECT_EQ(theUsers(), 3u) << "moved aside, not deleted";
    EXPECT_EQ(sandbox::movedAside(a, std::string(kVolume) + "/VelmUpgrade.tar.gz").size(), 1u) << log_;
    EXPECT_EQ(sandbox::movedAside(a, std::string(kVolume) + "/velmpr@vious").size(), 1u) << log_;
    EXPECT_EQ(volumeFile("sas_fw_upgrade_tool/tool.bin"), "mine\n");
}

// The update directory on another filesystem than the volume: a package
// that cannot be copied whole (a FIFO in it) stays in the update directory
// with everything else of it, and the run completes as when a move fails.
TEST_F(Transaction, ACopyCutShortCostsTheSourceNothing)
{
    layOut(Patch{7501});
    ASSERT_EQ(mkfifo(a.host(std::string(kPatchDir) + "/packages/pipe").c_str(), 0644), 0);
    RunResult r = update();
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_TRUE(hasLine(r.syslog, "mv packages to /volume1/VelmUpgradePackages fail\\.$")) << log_;
    EXPECT_EQ(a.readFile(std::string(kPatchDir) + "/packages/App7501.spk"), "app package 7501");
    EXPECT_FALSE(onVolume("VelmUpgradePackages"));
    EXPECT_FALSE(onVolume("velmst@ging"));
}

// The update directory on the volume: the archive is renamed into the
// staging folder.  When it cannot go back (something took its name in the
// update directory), it stays in the staging folder, named by the journal
// and a line, and the backup folder that holds the journal stays too; the
// next run gives it back before it stages.
TEST_F(Transaction, AnEntryThatCannotBeGivenBackStaysForTheNextRun)
{
    const std::string dir = std::string(kVolume) + "/upd@te";
    version_ = std::regex_replace(version_, std::regex("packageextractsize=\"8\""), "packageextractsize=\"99999999\"");
    layOut(Patch{7501});
    ASSERT_EQ(a.run({"/bin/sh", "-c", "mkdir -p /volume1/upd@te && cp -a /upd@te/. /volume1/upd@te/ && "
                                      "rm /volume1/upd@te/updater && cp /opt/updater /volume1/upd@te/updater"})
                  .status,
              0);
    const std::string archive = a.readFile(dir + "/hda1.tgz");
    // The line's cksum fails, and the archive's name is taken meanwhile.
    a.fakeToolScript("/usr/bin/cksum", "case \"$3\" in VelmUpgrade.tar*) [ -e /.sandbox/block ] && "
                                       "echo blocker > /volume1/upd@te/hda1.tgz && exit 1;; esac\n"
                                       "shift 2\nexec /usr/bin/cksum.posix \"$@\"\n");
    a.writeFile("/.sandbox/block", "");
    const Files bootBefore = bootFiles();
    RunResult r = a.run({dir + "/updater", "-v", kVolume}, "/");
    log_ = allLines(r.syslog);
    EXPECT_EQ(r.status, 26) << log_;
    EXPECT_TRUE(hasLine(r.syslog, "VelmUpgrade\\.tar\\.gz stays in /volume1/velmst@ging: it could not be given back "
                                  "to /volume1/upd@te/hda1\\.tgz \\[File exists\\]$"))
        << log_;
    EXPECT_EQ(volumeFile("velmst@ging/VelmUpgrade.tar.gz"), archive);
    EXPECT_TRUE(std::regex_search(volumeFile("velmb@ckup/staging.journal"),
                                  std::regex("\nmoved VelmUpgrade\\.tar\\.gz \\d+ \\d+ \\d+\\.\\d{9} \\d+ \\d+ /volume1/upd@te/hda1\\.tgz\n")))
        << volumeFile("velmb@ckup/staging.journal");
    EXPECT_EQ(bootFiles(), bootBefore) << log_;
    a.remove("/.sandbox/block");
    a.remove(dir + "/hda1.tgz");
    r = a.run({dir + "/updater", "-v", kVolume}, "/");
    log_ = allLines(r.syslog);
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_TRUE(hasLine(r.syslog, "an update died before its commit: its staging is undone$")) << log_;
    EXPECT_EQ(volumeFile("VelmUpgrade.tar.gz"), archive);
    EXPECT_EQ(bootFiles(), bootOfPatch(Patch{7501}.images()));
}

// A small update copies the patch's SAS tool: whatever a user put at its
// name on the volume (a link to a folder of root's, a folder of his own
// with a link to a file of root's) is moved aside, nothing is written
// through it, and the tool staged is root's own copy.
TEST_F(Transaction, TheSmallUpdatesToolCopyWritesThroughNoUsersEntry)
{
    ASSERT_EQ(chmod(a.host(kVolume).c_str(), 01777), 0);
    patch_["sas_fw_upgrade_tool/fw.bin"] = "sas firmware 7500";
    layOutPatch();
    a.makeDir("/etc/victim.d");
    a.writeFile("/etc/victim", "keep me");
    for (const char *plant : {"ln -s /etc/victim.d /volume1/sas_fw_upgrade_tool",
                              "mkdir /volume1/sas_fw_upgrade_tool && ln -s /etc/victim /volume1/sas_fw_upgrade_tool/fw.bin"}) {
        SCOPED_TRACE(plant);
        a.run({"/bin/sh", "-c", "rm -rf /volume1/sas_fw_upgrade_tool /volume1/.foreign-*"});
        ASSERT_EQ(a.run({"/usr/bin/setpriv", "--reuid=1000", "--regid=1000", "--clear-groups", "/bin/sh", "-c", plant}).status, 0);
        RunResult r = update({"-r", kVolume});
        EXPECT_EQ(r.status, 0) << log_;
        EXPECT_EQ(a.readFile("/etc/victim"), "keep me");
        EXPECT_TRUE(std::filesystem::is_empty(a.host("/etc/victim.d")));
        EXPECT_EQ(sandbox::fileForm(a, "/volume1/sas_fw_upgrade_tool"), "directory uid 0 mode 755") << log_;
        EXPECT_EQ(volumeFile("sas_fw_upgrade_tool/fw.bin"), "sas firmware 7500");
        EXPECT_EQ(sandbox::movedAside(a, "/volume1/sas_fw_upgrade_tool").size(), 1u) << log_;
        EXPECT_FALSE(onVolume("velmst@ging"));
    }
}

}  // namespace

namespace {

// ---- a copied source that its owner keeps filling ----

// How a run went while a user filled a folder.
struct FilledRun {
    int status;
    double seconds;
};

// The user's process: waits for the folder dir to appear, then makes files
// in it, and now and then a folder with a file in it, until the folder goes
// (it waits for it again) or `lifetime` seconds have passed.
[[noreturn]] void fillAsUser(const char *dir, int lifetime)
{
    if (setresgid(1000, 1000, 1000) != 0 || setresuid(1000, 1000, 1000) != 0) {
        _exit(1);
    }
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    auto over = [&] {
        clock_gettime(CLOCK_MONOTONIC, &now);
        return now.tv_sec - start.tv_sec >= lifetime;
    };
    unsigned n = 0;
    char name[64];
    while (!over()) {
        int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            usleep(200);
            continue;
        }
        for (bool gone = false; !gone && (n % 256 != 0 || !over());) {
            snprintf(name, sizeof(name), "u%d.%u", static_cast<int>(getpid()), n++);
            int rc = n % 8 == 0 ? mkdirat(fd, name, 0755)
                                : openat(fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            gone = rc < 0 && errno == ENOENT;
            if (rc >= 0 && n % 8 != 0) {
                close(rc);
            } else if (rc == 0) {
                int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                int file = sub >= 0 ? openat(sub, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : -1;
                if (file >= 0) {
                    close(file);
                }
                if (sub >= 0) {
                    close(sub);
                }
            }
        }
        close(fd);
    }
    _exit(0);
}

class CopiedSource : public ::testing::Test, public TransactionRig {
protected:
    static constexpr char kSource[] = "/upd@te/.packages.committed";
    static constexpr int kFillers = 4;
    static constexpr int kLifetime = 30;

    // Patch p with packages of uid 1000's, which the run copies; the test
    // point program kills the run at "committed" (with kill), and lets a
    // removal of the copied packages begin once the user is inside them.
    void layOutWithTheUsersPackages(const Patch &p, bool kill)
    {
        layOut(p);
        ASSERT_EQ(a.run({"/bin/chown", "-R", "1000:1000", std::string(kPatchDir) + "/packages"}).status, 0);
        a.fakeToolScript(kTestPoint, rigScript("user_fills_source.sh", {{"kill", kill ? "1" : "0"},
                                                                        {"stopper", stopper()},
                                                                        {"source", kSource}}));
    }

    // A run of the patch's program while kFillers processes of the user
    // fill kSource for up to kLifetime seconds (they end with the run).
    FilledRun runWhileFilled()
    {
        void *shared = mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                            -1, 0);
        if (shared == MAP_FAILED) {
            throw std::runtime_error("mmap");
        }
        auto *micros = new (shared) std::atomic<long>(-1);
        const std::string program = this->program();
        const std::string points = testPoints();
        RunResult r = a.runFunction([&] {
            for (int i = 0; i < kFillers; ++i) {
                if (fork() == 0) {
                    fillAsUser(kSource, kLifetime);
                }
            }
            const auto start = std::chrono::steady_clock::now();
            pid_t run = fork();
            if (run == 0) {
                execl("/usr/bin/env", "env", "UPDATER_TEST_WAIT_MS=1", points.c_str(), program.c_str(), "-v",
                      kVolume, static_cast<char *>(nullptr));
                _exit(127);
            }
            int status = 0;
            waitpid(run, &status, 0);
            micros->store(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                               start)
                              .count());
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }, 120);
        log_ = allLines(r.syslog);
        FilledRun out{r.status, static_cast<double>(micros->load()) / 1e6};
        munmap(shared, sizeof(std::atomic<long>));
        return out;
    }

    // The run completed with patch p, and what is left of the copied
    // packages is the user's alone, left to him.
    void expectCompletedAndTheRestLeft(const FilledRun &r, const Patch &p)
    {
        EXPECT_EQ(r.status, 0) << log_;
        EXPECT_LT(r.seconds, kLifetime / 3.0) << "the run waited on the user's processes\n" << log_;
        RunResult done;
        done.status = r.status;
        expectDone(done, p, "the run");
        EXPECT_TRUE(stagedUpdateIs(stagedUpdate(a), p)) << ::testing::PrintToString(stagedUpdate(a));
        EXPECT_TRUE(log_.find("entries keep appearing in /upd@te/.packages.committed: its removal stops, and what is "
                              "left of it stays for its owner (uid 1000)") != std::string::npos)
            << log_;
        size_t left = 0;
        for (const auto &e : std::filesystem::directory_iterator(a.host(kSource))) {
            EXPECT_TRUE(e.path().filename().string().starts_with("u")) << e.path() << " is the patch's";
            ++left;
        }
        EXPECT_GT(left, 0u) << "the user's processes made nothing";
    }
};

// A user keeps making entries in his copied packages once the commit has
// renamed them to ".packages.committed": the removal stops after its passes,
// the run completes well before his processes end, and what is left is his.
TEST_F(CopiedSource, AUserWhoKeepsFillingItHoldsNoRun)
{
    const Patch p{7501};
    ASSERT_NO_FATAL_FAILURE(layOutWithTheUsersPackages(p, false));
    expectCompletedAndTheRestLeft(runWhileFilled(), p);
}

// The same for the run that finishes the commit of a run killed just before
// its clean-up.
TEST_F(CopiedSource, NorTheRepairOfARunKilledBeforeItsCleanUp)
{
    const Patch p{7501};
    ASSERT_NO_FATAL_FAILURE(layOutWithTheUsersPackages(p, true));
    RunResult killed = runProgram({}, {testPoints()});
    ASSERT_TRUE(pointKilled()) << log_;
    ASSERT_EQ(killed.signal, SIGKILL) << log_;
    ASSERT_TRUE(volumeFile("velmb@ckup/staging.journal").find("\nstate committing\n") != std::string::npos);
    waitForTheRunLock();
    const FilledRun r = runWhileFilled();
    EXPECT_TRUE(std::regex_search(log_, std::regex("an update died in its commit: the commit is finished"))) << log_;
    expectCompletedAndTheRestLeft(r, p);
}

}  // namespace
