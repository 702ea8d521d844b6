// Crash states of an update, cut at the block level: boot partition 2 is
// ext2 without a journal, as on the appliance, the volume ext4 on a disk,
// and the folder of the root filesystem that holds the record of the run in
// progress ("/var/lib") ext2 on a disk of its own, as the appliance's root
// filesystem is; all three are recorded disks of the sandbox (every write
// and flush that their loop devices make, in order).  A good run of a
// patch over an earlier update is recorded, with marks of its progress
// among the writes (each test point and each outside call).  Nothing is
// frozen or killed: a disk's volatile cache can keep any subset of what it
// took since its last flush, so every state in which a power cut can leave
// the disks is built from the recording alone (sandbox::crashStates): the images as
// at the start, every write that a flush of its disk before the cut made
// durable, and a subset of those since.
//
// For each chosen state, a fresh appliance with the installed system and
// the state's images (the root's checked first with `e2fsck -p`, as the
// appliance's boot checks it, which must clear it) runs the same patch
// again, finding whatever record the cut left: it must end 0 with "R:0:",
// boot partition 2 with exactly the new images and their checksum file,
// the staged update whole, no folder of a run left, and boot partition 2
// clean for `e2fsck -fn` afterwards.  Where the cut lies after the run
// began to write boot partition 2 (after its backup was complete) and the
// state holds the finished backup, the run must have checked boot
// partition 2 with `e2fsck -fy` first.
//
// Rows are phases of the run, between marks that the program's own
// progress puts into the recording; each row records a run of its own and
// takes the states whose cut lies in its phase of that recording.  Two
// recordings differ in what the kernel wrote when (time stamps, the
// journal's commits), never in where the program's steps lie among the
// writes, so a row's states are always those of its phase.  The test
// command runs a spread of the prefix states and random subsets of the
// install of the boot images and of the commit, and a few of the other
// phases; with UPDATER_SWEEP=1 (`./build.sh sweep`) each phase, in parts,
// runs every prefix state and random subsets of each flush epoch.  The
// root filesystem's own phases (the record's write and its removal) are
// rows of their own, with every prefix state and random subsets of theirs.
#include "power_cut_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using sandbox::CrashStateChoice;
using sandbox::Recording;

// Marks of the program's progress: the install of the boot images begins
// with the copy of the first image and ends (verified, boot partition 2
// unmounted) where the recovery patch goes to the system partition; the
// commit begins with its journal record.
constexpr char kInstallBegins[] = "call cp -f -- zImage /tmp/bootmnt";
constexpr char kInstallEnded[] = "call mkdir -p /tmpRoot";
constexpr char kCommitBegins[] = "point journal-committing";

// The folder of the root filesystem that holds the run's record of the run
// in progress, on a disk of its own with an ext2 filesystem, as the
// appliance's root filesystem is.
constexpr char kRootDisk[] = "varlib";
constexpr char kRootFolder[] = "/var/lib";

// A phase of the run: the cuts after the mark `from` up to the mark `to`
// ("": the start of the recording, its end); with a disk, from its first
// write after `from` on.
struct Phase {
    const char *name;
    const char *from;
    const char *to;
    const char *disk = nullptr;
};

const Phase kBackup{"Backup", "", kInstallBegins};
const Phase kInstall{"Install", kInstallBegins, kInstallEnded};
const Phase kStaging{"Staging", kInstallEnded, kCommitBegins};
const Phase kCommit{"Commit", kCommitBegins, ""};
// The root filesystem's part in the run: the record of the run in progress
// written before the backup folder is made, and removed at the end.
const Phase kRecordWritten{"RecordWritten", "", "point record", kRootDisk};
const Phase kRecordRemoved{"RecordRemoved", "point committed", "", kRootDisk};

// A row: a part of a phase's cuts (part of parts); with spread, that many
// of its prefix states and as many random subsets, spread evenly over it;
// without, every prefix state and `subsets` random subsets per flush epoch.
struct Row {
    Phase phase;
    int part = 1;
    int parts = 1;
    int spread = 0;
    int subsets = 0;
};

void PrintTo(const Row &r, std::ostream *os)
{
    *os << r.phase.name << " " << r.part << "/" << r.parts;
}

// The seed of the random subsets: UPDATER_CRASH_SEED, or a fixed one for
// the test command and a new one for each sweep.
unsigned crashSeed()
{
    if (const char *s = std::getenv("UPDATER_CRASH_SEED")) {
        return static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    }
    return sweepAll() ? std::random_device()() : 20250;
}

// The cuts of a phase in a recording: [first, last].
std::pair<size_t, size_t> phaseCuts(const Recording &rec, const Phase &phase)
{
    const size_t after = phase.from[0] == '\0' ? 0 : rec.writesBeforeMark(phase.from);
    const size_t first = phase.disk == nullptr ? after + 1 : rec.firstWriteOf(phase.disk, after);
    const size_t last = phase.to[0] == '\0' ? rec.writes() : rec.writesBeforeMark(phase.to);
    return {first == 0 ? last + 1 : first, last};
}

// n of the states, spread evenly (all of them when there are no more).
std::vector<sandbox::CrashState> spreadOf(const std::vector<sandbox::CrashState> &states, int n)
{
    if (states.size() <= static_cast<size_t>(n)) {
        return states;
    }
    std::vector<sandbox::CrashState> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(states[(states.size() - 1) * static_cast<size_t>(i) / static_cast<size_t>(n - 1)]);
    }
    return out;
}

// The states of a row in a recording.
std::vector<sandbox::CrashState> rowStates(const Recording &rec, const Row &row, unsigned seed)
{
    auto [first, last] = phaseCuts(rec, row.phase);
    if (first > last) {
        return {};
    }
    const size_t cuts = last - first + 1;
    CrashStateChoice choice;
    choice.from = first + cuts * static_cast<size_t>(row.part - 1) / static_cast<size_t>(row.parts);
    choice.to = first + cuts * static_cast<size_t>(row.part) / static_cast<size_t>(row.parts) - 1;
    choice.seed = seed;
    if (row.spread == 0) {
        choice.subsetsPerEpoch = row.subsets;
        return sandbox::crashStates(rec, choice);
    }
    std::vector<sandbox::CrashState> states = spreadOf(sandbox::crashStates(rec, choice), row.spread);
    choice.prefixes = false;
    choice.subsetsPerEpoch = 2;
    for (sandbox::CrashState &s : spreadOf(sandbox::crashStates(rec, choice), row.spread)) {
        states.push_back(std::move(s));
    }
    return states;
}

// The recorded appliance: boot partition 2 (ext2) and the volume's disk
// recorded, an earlier update completed, the patch p laid out, and the
// outside programs and test points marking the recording.
void recordedAppliance(Appliance &a, const Patch &earlier, const Patch &p)
{
    cutSystem(a);
    Files old = kOldImages;
    old["checksum.velm"] = checksumFile(kOldImages);
    a.disk("velmboot2", 4096, old, Appliance::DiskFs::Ext2, true);
    a.disk(kVolumeDisk, 32 * 1024, {}, Appliance::DiskFs::Ext4, true);
    a.volumeOnDisk(kVolume, kVolumeDisk);
    a.disk(kRootDisk, 1024, {}, Appliance::DiskFs::Ext2, true);
    a.rootFolderOnDisk(kRootFolder, kRootDisk);
    layOutOnVolume(a, earlier);
    RunResult r = a.run({patchProgram(), "-v", kVolume});
    ASSERT_EQ(r.status, 0) << allLines(r.syslog);
    layOutOnVolume(a, p);
    ASSERT_EQ(a.diskFiles("velmboot2"), bootOfPatch(earlier.images()));
    auto marking = [](const std::string &label, const std::string &work) {
        return "work() {\n" + work + "\n}\n" +
               rigScript("mark_run.sh", {{"label", label}, {"marks", Appliance::kRecordingMarks}});
    };
    wrapOutsidePrograms(a, [&](const std::string &tool, const std::string &work) {
        return marking("call " + tool, work);
    });
    a.fakeToolScript(kPointProgram, marking("point", ":"));
}

// The next run from one crash state, in a fresh appliance; the root
// filesystem as the cut left it must be what a preen clears.
void runFromState(const Recording &rec, const sandbox::CrashState &s, size_t installBegan, const Patch &p)
{
    SCOPED_TRACE(s.description);
    Appliance b;
    cutSystem(b);
    const std::string dir = b.base() + "/state";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::map<std::string, std::string> images = {{"velmboot2", dir + "/velmboot2.img"},
                                                       {kVolumeDisk, dir + "/volume.img"},
                                                       {kRootDisk, dir + "/root.img"}};
    sandbox::crashStateImages(rec, s, images);
    b.diskFromImage("velmboot2", images.at("velmboot2"));
    b.diskFromImage(kVolumeDisk, images.at(kVolumeDisk));
    b.diskFromImage(kRootDisk, images.at(kRootDisk));
    const RunResult left = b.run({"/sbin/e2fsck", "-fn", "/dev/velmboot2"});
    // The appliance's boot checks its root filesystem unattended: what the
    // cut left there must be what a preen clears (0, or 1 with what it
    // cleared).  One it cannot clear is repaired as by hand, for the rest.
    const RunResult preen = b.run({"/sbin/e2fsck", "-p", "/dev/" + std::string(kRootDisk)});
    EXPECT_LE(preen.status, 1)
        << "the root filesystem as the cut left it is beyond a preen (e2fsck -p " << preen.status << "):\n"
        << preen.out << preen.err << s.description;
    if (preen.status > 1) {
        b.run({"/sbin/e2fsck", "-fy", "/dev/" + std::string(kRootDisk)});
    }
    b.volumeOnDisk(kVolume, kVolumeDisk);
    b.rootFolderOnDisk(kRootFolder, kRootDisk);
    const bool backupComplete = b.exists(std::string(kVolume) + "/velmb@ckup/backup.complete");
    const std::string state =
        s.description + "\nboot partition 2 as the cut left it, e2fsck -fn " + std::to_string(left.status) + ":\n" +
        left.out + "root filesystem as the cut left it, e2fsck -p " + std::to_string(preen.status) + ":\n" +
        preen.out + "backup folder:\n" +
        ::testing::PrintToString(digests(treeOf(b, std::string(kVolume) + "/velmb@ckup")));

    const RunResult next = b.run({patchProgram(), "-v", kVolume});
    expectCompleted(b, next, p, state);
    if (installBegan != 0 && s.cut >= installBegan && backupComplete) {
        const std::string checked = "e2fsck -fy.*/dev/velmboot2";
        EXPECT_TRUE(hasLine(next.syslog, checked) || hasLine({b.readFile(kLogFile)}, checked))
            << "the state holds a finished backup, and boot partition 2 was not checked\n"
            << state << "\n" << allLines(next.syslog);
    }
    const RunResult after = b.run({"/sbin/e2fsck", "-fn", "/dev/velmboot2"});
    EXPECT_EQ(after.status, 0) << "boot partition 2 after the run:\n" << after.out << "\n" << state;
}

class CrashState : public ::testing::TestWithParam<Row> {};

TEST_P(CrashState, TheNextRunCompletesTheUpdate)
{
    const Row &row = GetParam();
    const Patch earlier{7500}, p{7501};
    Appliance a;
    recordedAppliance(a, earlier, p);
    if (HasFatalFailure()) {
        return;
    }
    a.recordingStart();
    RunResult good = a.run({"/usr/bin/env", std::string("UPDATER_TEST_POINT_PROGRAM=") + kPointProgram,
                            patchProgram(), "-v", kVolume});
    ASSERT_EQ(good.status, 0) << allLines(good.syslog);
    const Recording rec = a.recording();
    const unsigned seed = crashSeed();
    const std::vector<sandbox::CrashState> states = rowStates(rec, row, seed);
    const size_t installBegan = rec.firstWriteOf("velmboot2", rec.writesBeforeMark(kInstallBegins));
    ASSERT_NE(installBegan, 0u) << "the install wrote nothing to boot partition 2";
    SCOPED_TRACE("seed " + std::to_string(seed) + " (UPDATER_CRASH_SEED), a recording of " +
                 std::to_string(rec.writes()) + " writes");
    // A row without a state would pass without checking anything.
    ASSERT_FALSE(states.empty()) << "no crash state in the row's phase";
    printf("%zu crash states of a recording of %zu writes (seed %u)\n", states.size(), rec.writes(), seed);
    for (const sandbox::CrashState &s : states) {
        runFromState(rec, s, installBegan, p);
    }
}

std::vector<Row> rows()
{
    if (!sweepAll()) {
        // A spread of the prefix states and of random subsets of each phase,
        // wider in the install of the boot images and in the commit.
        return {{kBackup, 1, 1, 4, 0}, {kInstall, 1, 1, 10, 0}, {kStaging, 1, 1, 4, 0}, {kCommit, 1, 1, 8, 0}};
    }
    std::vector<Row> out;
    for (const auto &[phase, parts] : {std::pair{kBackup, 2}, std::pair{kInstall, 2}, std::pair{kStaging, 3},
                                       std::pair{kCommit, 3}}) {
        for (int part = 1; part <= parts; ++part) {
            out.push_back({phase, part, parts, 0, 3});
        }
    }
    return out;
}

// "Install" in the test command; "Install_2_of_2" in the sweep.
std::string rowName(const ::testing::TestParamInfo<Row> &info)
{
    const Row &r = info.param;
    std::string name = r.phase.name;
    return r.parts == 1 ? name : name + "_" + std::to_string(r.part) + "_of_" + std::to_string(r.parts);
}

INSTANTIATE_TEST_SUITE_P(Transaction, CrashState, ::testing::ValuesIn(rows()), rowName);

// The root filesystem's own phases: every prefix state and random subsets
// of each flush epoch (a few states each), in the test command too.  The
// record of the run in progress is named on the disk while its temporary is
// still empty, and emptied on the disk before it is unlinked, so that no
// state leaves an inode with data that no directory names (a preen would
// stop at it).
INSTANTIATE_TEST_SUITE_P(RootFilesystem, CrashState,
                         ::testing::Values(Row{kRecordWritten, 1, 1, 0, 8}, Row{kRecordRemoved, 1, 1, 0, 8}),
                         rowName);

}  // namespace
