// What the next run repairs after a run that died, end to end, where it is
// not the plain case: the dead run's volume is not the one the next run is
// given (it is there, or it is gone), boot partition 2 was torn while the
// dead run wrote it, and a record of the dead run cannot be read.
#include "boot_partition.h"
#include "staged_update.h"
#include "syscall_rows.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kSecondVolume[] = "/volume2";

class RepairRig : public TransactionRig {
protected:
    // Patch p's run on /volume1 killed once it has written boot partition 2,
    // when its staging opens.
    void killedAfterTheBootImages(const Patch &p)
    {
        layOut(p);
        stopDuring(kTestPoint, "*' journal-open '*", "KILL", "true");
        ASSERT_NE(update({"-v", kVolume}, {testPoints()}).status, 0) << log_;
        ASSERT_EQ(bootFiles(), bootOfPatch(p.images())) << log_;
        waitForTheRunLock();
    }
};

class TwoVolumes : public ::testing::Test, public RepairRig {};

// P1 completed on /volume1, P2 killed there after writing boot partition 2,
// then P2 run on /volume2: that run first repairs /volume1 (boot partition 2
// back to P1's images from the dead run's backup, /volume1's staging as it
// was), then completes on /volume2.  A later run on /volume1, refused after
// its recovery, has nothing left to restore: boot partition 2 keeps P2's
// images.
TEST_F(TwoVolumes, ARunOnAnotherVolumeRepairsTheDeadRunsVolumeFirst)
{
    a.volume(kSecondVolume, 16 * 1024);
    const Patch p1{7500}, p2{7501};
    layOut(p1);
    ASSERT_EQ(update().status, 0) << log_;
    const Files stagedBefore = stagedUpdate(a);
    ASSERT_NO_FATAL_FAILURE(killedAfterTheBootImages(p2));

    RunResult r = update({"-v", kSecondVolume});
    expectDone(r, p2, "the run on /volume2", kSecondVolume);
    EXPECT_TRUE(hasLine(r.syslog, "boot partition 2 restored from /volume1/velmb@ckup$")) << log_;
    EXPECT_TRUE(stagedUpdateIs(stagedUpdate(a, kSecondVolume), p2)) << log_;
    EXPECT_EQ(stagedUpdate(a), stagedBefore) << log_;
    EXPECT_FALSE(onVolume("velmb@ckup")) << log_;

    layOut(Patch{7400});   // not newer than the installed system
    r = update();
    expectFailed(r, 10, 'A', "a patch that is not newer");
    EXPECT_EQ(bootFiles(), bootOfPatch(p2.images())) << log_;
}

// A mount of the appliance moved to another folder of it for the life of
// the guard: its path then leads to the folder below it on the root
// filesystem.  Moved back at the end, for the sandbox to unmount.
class MountMovedAway {
public:
    MountMovedAway(Appliance &a, const std::string &path, const std::string &away) : from_(a.host(path)), to_(a.host(away))
    {
        a.makeDir(away);
        if (mount(from_.c_str(), to_.c_str(), nullptr, MS_MOVE, nullptr) != 0) {
            throw std::runtime_error("cannot move the mount of " + path + ": " + strerror(errno));
        }
    }
    ~MountMovedAway()
    {
        if (mount(to_.c_str(), from_.c_str(), nullptr, MS_MOVE, nullptr) != 0) {
            ADD_FAILURE() << "cannot move the mount back to " << from_ << ": " << strerror(errno);
        }
    }
    MountMovedAway(const MountMovedAway &) = delete;
    MountMovedAway &operator=(const MountMovedAway &) = delete;

private:
    std::string from_, to_;
};

// The run that died left its journal on /volume1, and /volume1 is not there
// (its path leads to the root filesystem's folder): a run on /volume2
// refuses with 15 at A, names /volume1, and writes nothing.
TEST_F(TwoVolumes, ARecordOfAVolumeThatIsNotThereStopsTheRun)
{
    a.volume(kSecondVolume, 16 * 1024);
    const Patch p2{7501};
    ASSERT_NO_FATAL_FAILURE(killedAfterTheBootImages(p2));
    const Files boot = bootFiles();
    MountMovedAway away(a, kVolume, "/volume1.away");
    RunResult r = update({"-v", kSecondVolume});
    expectFailed(r, 15, 'A', "the dead run's volume not there");
    EXPECT_TRUE(hasLine(r.syslog, "an update that did not finish left its journal on /volume1, which is not there now: "
                                  "no update runs until that volume is back$"))
        << log_;
    EXPECT_EQ(bootFiles(), boot) << log_;
    EXPECT_TRUE(std::filesystem::is_empty(a.host(kSecondVolume)));
}

// A run stopped between the making of a root-only folder under its fresh
// name and its rename onto its name left root's folder there (with what it
// holds, when it had displaced root's earlier one): the next run removes
// it.  Another user's entry under such a name is his, and stays.
TEST_F(TwoVolumes, FoldersLeftUnderTheirFreshNamesGo)
{
    const Patch p{7501};
    layOut(p);
    const std::string root = std::string(kVolume) + "/.new-velmb@ckup.0123456789abcdef";
    const std::string users = std::string(kVolume) + "/.new-velmst@ging.fedcba9876543210";
    a.makeDir(root, 0700);
    a.writeFile(root + "/zImage", "an earlier backup's copy");
    a.makeDir(users, 0700);
    ASSERT_EQ(chown(a.host(users).c_str(), 1000, 1000), 0);
    RunResult r = update();
    EXPECT_FALSE(a.exists(root)) << log_;
    EXPECT_TRUE(hasLine(r.syslog, "/volume1/\\.new-velmb@ckup\\.0123456789abcdef is what a run that was stopped "
                                  "while it made its folder left: removed$"))
        << log_;
    EXPECT_EQ(sandbox::fileForm(a, users), "directory uid 1000 mode 700") << log_;
    EXPECT_EQ(r.status, 0) << log_;
}

// ---- a torn boot partition ----

enum class Checker { Real, CannotRepair, None };

struct Torn {
    const char *name;
    Checker checker;
    bool corrupt;   // a block of an image marked free
};

void PrintTo(const Torn &t, std::ostream *os)
{
    *os << t.name;
}

class TornBootPartition : public ::testing::WithParamInterface<Torn>, public ::testing::Test, public RepairRig {};

// A run killed while it verified the new images on boot partition 2 (its
// backup finished), and boot partition 2 then torn: the bitmap marks a block
// of an image free, so that the kernel's driver would hand it out twice.
// The next run checks the partition's filesystem before it restores it:
// repaired, restored and updated, it is clean afterwards; a checker that
// cannot repair it fails the run with 15 at A before anything is written to
// the partition; with no checker the run says so and goes on.
TEST_P(TornBootPartition, TheNextRunChecksItFirst)
{
    const Torn &t = GetParam();
    layOutPatch();
    stopDuring("/usr/bin/cksum", "*' -o 3 /tmp/bootmnt/'*", "KILL", "shift 2\nexec /usr/bin/cksum.posix \"$@\"");
    ASSERT_NE(update().status, 0) << log_;
    ASSERT_TRUE(onVolume("velmb@ckup/backup.complete")) << log_;
    waitForTheRunLock();
    const std::string loop = a.diskLoopDevice("velmboot2");
    waitUntilUnmounted(loop);
    if (t.corrupt) {
        HostOutput blocks = hostCommand("/sbin/debugfs -R 'blocks /zImage' " + loop + " 2>/dev/null");
        const std::string block = blocks.out.substr(0, blocks.out.find_first_of(" \n"));
        ASSERT_FALSE(block.empty()) << blocks.out;
        ASSERT_EQ(hostCommand("/sbin/debugfs -w -R 'freeb " + block + "' " + loop + " >/dev/null 2>&1").status, 0);
        ASSERT_NE(hostCommand("/sbin/e2fsck -fn " + loop + " >/dev/null 2>&1").status, 0) << "boot partition 2 is not torn";
    }
    if (t.checker == Checker::CannotRepair) {
        a.fakeTool("/sbin/e2fsck", "", 4);
    } else if (t.checker == Checker::None) {
        a.remove("/sbin/e2fsck");
    }
    const std::string bytes = deviceBytes(loop);
    RunResult r = update();
    const std::string checked = "boot partition 2 \\(/dev/velmboot2\\) was being written by an update that did not "
                                "finish: checked with e2fsck -fy /dev/velmboot2, exit status ";
    switch (t.checker) {
    case Checker::Real:
        EXPECT_TRUE(hasLine(r.syslog, checked + "1$")) << log_;
        EXPECT_EQ(r.status, 0) << log_;
        EXPECT_EQ(progressText(a), "R:0:");
        EXPECT_EQ(bootFiles(), newBootSet()) << log_;
        EXPECT_EQ(a.run({"/sbin/e2fsck", "-fn", "/dev/velmboot2"}).status, 0) << "boot partition 2 is not clean";
        break;
    case Checker::CannotRepair:
        expectFailed(r, 15, 'A', t.name);
        EXPECT_TRUE(hasLine(r.syslog, checked + "4$")) << log_;
        EXPECT_TRUE(hasLine(r.syslog, "e2fsck -fy /dev/velmboot2 could not repair boot partition 2: exit status 4; "
                                      "nothing is written to it$"))
            << log_;
        EXPECT_EQ(a.toolCalls("/sbin/e2fsck"), std::vector<std::string>{"-fy /dev/velmboot2"});
        EXPECT_TRUE(deviceBytes(loop) == bytes) << "boot partition 2 was written\n" << log_;
        break;
    case Checker::None:
        EXPECT_TRUE(hasLine(r.syslog, "e2fsck.* is not there: boot partition 2 \\(/dev/velmboot2\\) is not checked$"))
            << log_;
        EXPECT_EQ(r.status, 0) << log_;
        EXPECT_EQ(progressText(a), "R:0:");
        EXPECT_EQ(bootFiles(), newBootSet()) << log_;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(AfterAKill, TornBootPartition,
                         ::testing::Values(Torn{"CheckedAndRepaired", Checker::Real, true},
                                           Torn{"CheckerCannotRepair", Checker::CannotRepair, true},
                                           Torn{"NoChecker", Checker::None, false}),
                         [](const ::testing::TestParamInfo<Torn> &info) { return std::string(info.param.name); });

// ---- a record that cannot be read ----

// Where the dead run died, over an earlier completed update: with the
// images of its patch on boot partition 2 (its backup finished), with its
// packages renamed into the staging folder (its patch on the volume), and
// in its commit with the archive and its line in place, not yet its
// packages.
struct DeadAt {
    const char *name;
    const char *point;
    int nth;
    bool patchOnVolume;
};

struct UnreadableRecord {
    DeadAt dead;
    const char *record;   // its path in the appliance
    int nth = 1;          // the read of it that fails (2: the one after its text, at its end)
};

void PrintTo(const UnreadableRecord &u, std::ostream *os)
{
    *os << u.record << " (read #" << u.nth << ") after a run killed " << u.dead.name;
}

// Everything below dir as the tests see it: each entry with its kind, and a
// file with its content.
Files entriesOf(const Appliance &a, const std::string &dir)
{
    Files entries;
    namespace fs = std::filesystem;
    const std::string host = a.host(dir);
    if (!fs::is_directory(host)) {
        return entries;
    }
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(host)) {
        const std::string rel = fs::relative(e.path(), host).string();
        entries[rel] = e.is_symlink()        ? "link"
                       : e.is_directory()    ? "directory"
                       : e.is_regular_file() ? "file " + a.readFile(dir + "/" + rel)
                                             : "other";
    }
    return entries;
}

class ARecordThatCannotBeRead : public ::testing::WithParamInterface<UnreadableRecord>,
                                public ::testing::Test,
                                public TransactionRig {};

// The next run's first read of the record fails (EIO, from strace, at the
// read of that file's descriptor; or the read at its end, after its text):
// the run ends with 15 at A, names the
// file and the error, and writes nothing: boot partition 2 (its device's
// bytes), the volume, the update directory and the record of the run in
// progress stay as the dead run left them.  The run after it, which reads
// the record, repairs as it would have and completes the update.
TEST_P(ARecordThatCannotBeRead, StopsTheRunBeforeItWritesAnything)
{
    const UnreadableRecord &u = GetParam();
    const Patch p1{7500}, p2{7501};
    if (u.dead.patchOnVolume) {
        patchOnVolume();
    }
    layOut(p1);
    ASSERT_EQ(runProgram().status, 0) << log_;
    layOut(p2);
    runProgram({}, killAtPoint(u.dead.point, u.dead.nth));
    ASSERT_TRUE(pointKilled()) << "the run never reached " << u.dead.point << "\n" << log_;
    ASSERT_TRUE(a.exists(u.record)) << log_;
    waitForTheRunLock();
    const std::string loop = a.diskLoopDevice("velmboot2");
    waitUntilUnmounted(loop);
    const std::string bytes = deviceBytes(loop);
    const Files volume = entriesOf(a, kVolume), patch = entriesOf(a, patchDir_),
                records = entriesOf(a, "/var/lib/updater");

    const std::string trace = "/.sandbox/reads.trace";
    RunResult r = runProgram({"/usr/bin/strace", "-qq", "-y", "-o", trace, "-P", u.record, "-e", "trace=read", "-e",
                              "inject=read:error=EIO:when=" + std::to_string(u.nth)},
                             {"ASAN_OPTIONS=detect_leaks=0"});
    // The row struck the read of the record's descriptor that it means, and no
    // other.
    std::string why;
    const int struck = injectedCall(a.readFile(trace), why);
    ASSERT_GE(struck, 0) << why << "\n" << a.readFile(trace);
    const std::string line = callLines(a.readFile(trace))[static_cast<size_t>(struck)];
    EXPECT_TRUE(line.starts_with("read(") && line.find("<" + std::string(u.record) + ">") != std::string::npos)
        << line;
    EXPECT_EQ(struck, u.nth - 1) << a.readFile(trace);
    expectFailed(r, 15, 'A', u.record);
    const std::string file = std::regex_replace(u.record, std::regex(R"([.@])"), "\\$&");
    EXPECT_TRUE(hasLine(r.syslog, file + " cannot be read \\[Input/output error\\]: it is not taken for no record"))
        << log_;
    EXPECT_TRUE(deviceBytes(loop) == bytes) << "boot partition 2 was written\n" << log_;
    EXPECT_EQ(entriesOf(a, kVolume), volume) << log_;
    EXPECT_EQ(entriesOf(a, patchDir_), patch) << log_;
    EXPECT_EQ(entriesOf(a, "/var/lib/updater"), records) << log_;

    expectComplete(rerun(), p2, "the run after it");
}

const DeadAt kImagesInstalled{"with its images on boot partition 2", "journal-open", 1, false};
const DeadAt kStaged{"with its packages renamed into the staging", "journal-staged", 1, true};
const DeadAt kInItsCommit{"in its commit", "commit", 3, false};

INSTANTIATE_TEST_SUITE_P(
    Repair, ARecordThatCannotBeRead,
    ::testing::Values(UnreadableRecord{kImagesInstalled, "/var/lib/updater/run.record"},
                      UnreadableRecord{kImagesInstalled, "/volume1/velmb@ckup/backup.complete"},
                      UnreadableRecord{kImagesInstalled, "/volume1/velmb@ckup/staging.journal"},
                      UnreadableRecord{kStaged, "/var/lib/updater/run.record"},
                      UnreadableRecord{kStaged, "/volume1/velmb@ckup/backup.complete"},
                      UnreadableRecord{kStaged, "/volume1/velmb@ckup/staging.journal"},
                      UnreadableRecord{kStaged, "/volume1/velmb@ckup/staging.journal", 2},
                      UnreadableRecord{kInItsCommit, "/var/lib/updater/run.record"},
                      UnreadableRecord{kInItsCommit, "/volume1/velmb@ckup/backup.complete"},
                      UnreadableRecord{kInItsCommit, "/volume1/velmb@ckup/staging.journal"}),
    [](const ::testing::TestParamInfo<UnreadableRecord> &info) {
        std::string name = std::string(info.param.dead.point) + "_" + std::to_string(info.param.dead.nth) + "_" +
                           std::filesystem::path(info.param.record).filename().string() +
                           (info.param.nth > 1 ? "_AtItsEnd" : "");
        for (char &c : name) {
            if (!isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

}  // namespace
