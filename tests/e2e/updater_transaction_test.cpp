// The update as one transaction, end to end: a run killed at a point of its
// own (a record of its journal, a copy, a step of its commit) or at a system
// call (a rename, an unlink, a mkdir, a write, a sync, the wait for an
// outside program), followed by a good run of the same patch, by a failing
// run and a good one, or by a good run of another patch.  After every run
// boot partition 2 and the staged update agree: both as the killed run found
// them, or both new and whole; and nothing the patch carried is lost.
//
// The README's test command runs every named point and a spread of the
// system calls; with UPDATER_SWEEP=1 (`./build.sh sweep`) every system call
// of the run is a point, with every follow-up, over both starting states.
#include "staged_update.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

// The system calls of the program's own at which a run is killed, by kind:
// a row kills the run at the nth call of one of its kind's calls.
const std::vector<std::pair<std::string, std::string>> kSyscallKinds = {
    {"Rename", "rename,renameat,renameat2"}, {"Unlink", "unlink,unlinkat"}, {"Mkdir", "mkdir,mkdirat"},
    {"Sync", "fsync,fdatasync,syncfs"},      {"Write", "write,pwrite64"},  {"Wait", "wait4"},
};

enum class FollowUp { Good, FailingThenGood, OtherPatch };
enum class Start { Fresh, OverAnEarlierUpdate };

struct Point {
    std::string name;   // a test point (nth time it is reached), or a kind of system call
    bool syscall;
    int nth;
    FollowUp followUp;
    Start start;
};

void PrintTo(const Point &p, std::ostream *os)
{
    *os << p.name << " #" << p.nth;
}

class KilledRun : public ::testing::TestWithParam<Point>, public TransactionRig {};

TEST_P(KilledRun, NextRunsFinishOrUndoIt)
{
    const Point &pt = GetParam();
    const Patch p1{7500}, p2{7501}, p3{7502};
    if (pt.start == Start::OverAnEarlierUpdate) {
        layOut(p1);
        RunResult r = update();
        ASSERT_EQ(r.status, 0) << log_;
    }
    layOut(p2);
    const Files bootBefore = bootFiles();
    const Files stagedBefore = stagedUpdate(a);

    // The killed run.
    RunResult killed;
    if (pt.syscall) {
        std::string calls;
        for (const auto &[kind, list] : kSyscallKinds) {
            calls = kind == pt.name ? list : calls;
        }
        killed = a.run({"/usr/bin/strace", "-qq", "-o", "/dev/null", "-e", "trace=" + calls, "-e",
                        "inject=" + calls + ":signal=KILL:when=" + std::to_string(pt.nth),
                        std::string(kPatchDir) + "/updater", "-v", kVolume},
                       "/");
    } else {
        stopDuring(kTestPoint, "*' " + pt.name + " '*", "KILL", "true", pt.nth);
        killed = update({"-v", kVolume}, {std::string("UPDATER_TEST_POINT_PROGRAM=") + kTestPoint});
    }
    log_ = allLines(killed.syslog);
    if (killed.status == 0) {
        GTEST_SKIP() << "the run ends before this point";
    }
    ASSERT_FALSE(killed.timedOut);
    // What the killed run left is for the next run to finish or undo;
    // nothing of the patch is lost meanwhile.
    expectNothingLost(p2, "after the killed run");

    switch (pt.followUp) {
    case FollowUp::Good:
        expectComplete(rerun(), p2, "the same patch again");
        break;
    case FollowUp::FailingThenGood: {
        RunResult r = rerun(true);
        EXPECT_EQ(r.status, 26) << log_;
        expectAgree(bootBefore, stagedBefore, p2, "after the failing run");
        expectNothingLost(p2, "after the failing run");
        expectComplete(rerun(), p2, "then a good run");
        break;
    }
    case FollowUp::OtherPatch:
        layOut(p3);
        expectComplete(rerun(), p3, "another patch");
        break;
    }
}

std::vector<Point> points()
{
    const std::vector<std::pair<std::string, int>> named = {
        {"backup", 1},          {"journal-open", 1},       {"copy VelmUpgradePackages", 1},
        {"journal-staged", 1},  {"journal-committing", 1}, {"commit", 1},
        {"commit", 2},          {"commit", 3},             {"committed", 1},
    };
    std::vector<Point> out;
    const std::vector<FollowUp> all = {FollowUp::Good, FollowUp::FailingThenGood, FollowUp::OtherPatch};
    const std::vector<Start> starts = {Start::Fresh, Start::OverAnEarlierUpdate};
    if (sweepAll()) {
        for (const auto &[name, nth] : named) {
            for (FollowUp f : all) {
                for (Start s : starts) {
                    out.push_back({name, false, nth, f, s});
                }
            }
        }
        for (const auto &kind : kSyscallKinds) {
            for (int n = 1; n <= 80; ++n) {
                for (FollowUp f : all) {
                    for (Start s : starts) {
                        out.push_back({kind.first, true, n, f, s});
                    }
                }
            }
        }
        return out;
    }
    // Every named point with the hardest follow-up over an earlier update;
    // a spread of each kind of system call with each follow-up and start in
    // turn.
    for (const auto &[name, nth] : named) {
        out.push_back({name, false, nth, FollowUp::FailingThenGood, Start::OverAnEarlierUpdate});
    }
    // Another patch unpacked where the dead run's copied sources were: the
    // next run's clean-up takes none of its entries for theirs.
    out.push_back({"committed", false, 1, FollowUp::OtherPatch, Start::Fresh});
    // Points at which the program before the transaction lost the earlier
    // staging or kept the dead run's (kept as rows of their own).
    for (const auto &[kind, n] : std::vector<std::pair<std::string, int>>{
             {"Unlink", 12}, {"Sync", 13}, {"Write", 34}, {"Wait", 33}}) {
        out.push_back({kind, true, n, FollowUp::FailingThenGood, Start::OverAnEarlierUpdate});
    }
    int i = 0;
    for (const auto &kind : kSyscallKinds) {
        for (int n : {1, 4, 9}) {
            out.push_back({kind.first, true, n, all[static_cast<size_t>(i % 3)], starts[static_cast<size_t>((i / 3) % 2)]});
            ++i;
        }
    }
    return out;
}

std::string pointName(const ::testing::TestParamInfo<Point> &info)
{
    const Point &p = info.param;
    std::string name = p.name;
    for (char &c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    name += "_" + std::to_string(p.nth);
    name += p.followUp == FollowUp::Good              ? "_ThenGood"
            : p.followUp == FollowUp::FailingThenGood ? "_ThenFailingThenGood"
                                                      : "_ThenOtherPatch";
    name += p.start == Start::Fresh ? "_Fresh" : "_OverEarlier";
    return name;
}

INSTANTIATE_TEST_SUITE_P(Transaction, KilledRun, ::testing::ValuesIn(points()), pointName);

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
                          "unlinkat,write,pwrite64"}) {
        argv.push_back(w);
    }
    argv.push_back(std::string(kPatchDir) + "/updater");
    argv.push_back("-v");
    argv.push_back(kVolume);
    RunResult r = t.a.run(argv, "/");
    t.log_ = allLines(r.syslog);
    EXPECT_EQ(r.status, 0) << t.log_;
    std::vector<std::string> lines;
    std::string text = t.a.readFile("/.sandbox/trace");
    for (size_t i = 0; i < text.size();) {
        size_t j = text.find('\n', i);
        lines.push_back(text.substr(i, j - i));
        i = j == std::string::npos ? text.size() : j + 1;
    }
    return lines;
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

// What reaches the disk before what: the backup folder's name and copies
// before boot partition 2's first byte; the staged files, the checksum file
// and the commit before the final progress; a source on another filesystem
// removed only after its copy is synced.
void expectDurableOrder(const std::vector<std::string> &t, bool package)
{
    const size_t firstBootWrite = find(t, R"(write\(\d+</tmp/bootmnt/)");
    {
        const size_t made = find(t, R"(mkdirat\(\d+</volume1>, "velmb@ckup")");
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
    const size_t sourceGone = find(t, R"(renameat\(\d+</upd@te>, "packages", \d+</upd@te>, "\.packages\.committed"\))");
    ASSERT_LT(sourceGone, t.size()) << "the package's source is removed";
    EXPECT_GT(sourceGone, synced) << "a source goes only after its copy is synced";
    EXPECT_LT(find(t, R"(fsync\(\d+</volume1/velmst@ging/VelmUpgradePackages/App7501\.spk>\)\s+= 0)"), lastPlaced);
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
    const size_t sourceGone = find(t, R"(renameat\(\d+</upd@te>, "packages", \d+</upd@te>, "\.packages\.committed"\))");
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
                                  std::regex("\nmoved VelmUpgrade\\.tar\\.gz \\d+ \\d+ \\d+\\.\\d{9} /volume1/upd@te/hda1\\.tgz\n")))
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
