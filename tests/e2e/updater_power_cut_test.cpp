// Power cuts in an update: boot partition 2 and the volume are journaled
// filesystems on loop devices, the patch lies on the volume, and a run over
// an earlier update is frozen at a moment (a test point of its own, an
// outside call, a time drawn at random) with all its processes.  The disks
// are copied then as a power cut would leave them (Appliance::
// diskImagesAsAtPowerCut: what the filesystems had not written out is not
// in the copies), and the frozen run is killed.  Each copy must need no
// more than `e2fsck -p` (the replay of its journal); attached to a fresh
// appliance with the same installed system, the copies hold boot partition
// 2 and the staged update both as the killed run found them, both new, or
// in a state that the journal on the volume lets the next run repair; and
// the next run, a good run of the same patch, repairs it and completes:
// boot partition 2 with the new images and their checksum file, the staged
// update whole.  Nothing of the patch is lost on the way.
//
// The test command freezes the run at its journal's records, at two steps
// of its commit and at the verification of the new boot images; with
// UPDATER_SWEEP=1 (`./build.sh sweep`) at every test point and every outside
// call that a recorded run of the rows passes, and at ten random times.
#include "power_cut_rig.h"
#include "recorded_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <fnmatch.h>
#include <map>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kFreezer[] = "/usr/local/sbin/freeze-run";

// Where a row freezes the run: the nth time a test point of the given name
// is reached, the nth outside call that matches a shell pattern (over the
// program's name and its arguments), or at a random time.
struct Moment {
    enum Kind { Point, Call, Time } kind;
    std::string what;   // the point's name, or the call's pattern
    int nth;
};

void PrintTo(const Moment &m, std::ostream *os)
{
    *os << (m.kind == Moment::Point ? "point " : m.kind == Moment::Call ? "call " : "time ") << m.what << " #"
        << m.nth;
}

// Runs argv in a thread of its own until the freezer has frozen the run,
// copies the disks then (name -> host path of the copy) and lets the
// freezer kill the run.  The moment it froze at, or "" when the run ended
// without freezing.
std::string runToPowerCut(Appliance &a, const std::vector<std::string> &argv,
                          const std::map<std::string, std::string> &copies, RunResult &killed)
{
    std::exception_ptr runError, copyError;
    std::atomic<bool> ended{false};
    std::thread run([&] {
        try {
            killed = a.run(argv, "/");
        } catch (...) {
            runError = std::current_exception();
        }
        ended = true;
    });
    bool frozen = false;
    // The thread is joined whatever happens here: a run that is never
    // thawed ends at its time limit.
    try {
        while (!ended && !frozen) {
            frozen = a.exists("/.sandbox/frozen");
            if (!frozen) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            try {
                a.diskImagesAsAtPowerCut(copies);
            } catch (...) {
                copyError = std::current_exception();
            }
            a.writeFile("/.sandbox/thaw", "");
        }
    } catch (...) {
        copyError = std::current_exception();
    }
    run.join();
    for (const std::exception_ptr &e : {runError, copyError}) {
        if (e) {
            std::rethrow_exception(e);
        }
    }
    return frozen ? a.readFile("/.sandbox/frozen.at") : "";
}

// The body of a program of the run that freezes it the nth time that
// "label arguments" match the shell pattern, then does its work.
std::string freezeScript(const Moment &m, const std::string &label, const std::string &pattern,
                         const std::string &work)
{
    return "matches() { case \"$label $*\" in " + pattern + ") return 0 ;; esac; return 1; }\n"
           "work() {\n" + work + "\n}\n" +
           rigScript("freeze_at.sh", {{"nth", std::to_string(m.nth)}, {"freezer", kFreezer}, {"label", label}});
}

// The appliance's programs of a row: the freezer, and what starts it (the
// test point program, or wrappers of the outside programs).  The variables
// of the run's environment, and the program that the run starts with.
std::vector<std::string> freezeAt(Appliance &a, const Moment &m, double delay)
{
    a.fakeToolScript(kFreezer, rigScript("freeze_run.sh"));
    const std::string program = patchProgram();
    auto freezing = [&](const std::string &path, const std::string &label, const std::string &pattern,
                        const std::string &work) {
        a.fakeToolScript(path, freezeScript(m, label, pattern, work));
    };
    switch (m.kind) {
    case Moment::Point:
        freezing(kPointProgram, "point", "'point " + m.what + "'", ":");
        return {"/usr/bin/env", std::string("UPDATER_TEST_POINT_PROGRAM=") + kPointProgram, program, "-v", kVolume};
    case Moment::Call:
        wrapOutsidePrograms(a, [&](const std::string &label, const std::string &work) {
            return freezeScript(m, label, m.what, work);
        });
        return {program, "-v", kVolume};
    case Moment::Time:
        break;
    }
    return {"/bin/sh", "-c",
            rigScript("freeze_after.sh", {{"delay", std::to_string(delay)},
                                          {"freezer", kFreezer},
                                          {"program", program},
                                          {"volume", kVolume}})};
}

// The appliance of the rows, journaled disks and the volume on one of them,
// after an update of `earlier`, whose staging the killed run replaces, and
// with the killed run's patch p laid out.  How long the earlier run took.
double afterAnEarlierUpdate(Appliance &a, const Patch &earlier, const Patch &p)
{
    cutSystem(a);
    Files old = kOldImages;
    old["checksum.velm"] = checksumFile(kOldImages);
    a.disk("velmboot2", 4096, old, Appliance::DiskFs::Ext4AsExt2);
    a.disk(kVolumeDisk, 32 * 1024, {}, Appliance::DiskFs::Ext4);
    a.volumeOnDisk(kVolume, kVolumeDisk);
    layOutOnVolume(a, earlier);
    auto start = std::chrono::steady_clock::now();
    RunResult r = a.run({patchProgram(), "-v", kVolume});
    const double runSeconds = sandbox::secondsSince(start);
    if (r.status != 0) {
        throw std::runtime_error("the earlier update failed:\n" + allLines(r.syslog));
    }
    layOutOnVolume(a, p);
    return runSeconds;
}

// The test points and the outside calls (the wrapped programs and the
// status dump, "cp -f -- zImage /tmp/bootmnt") of a good run of the rows.
struct CutRun {
    std::vector<std::string> points, calls;
};

const CutRun &recordedCutRun()
{
    static const CutRun run = [] {
        Appliance a;
        afterAnEarlierUpdate(a, Patch{7500}, Patch{7501});
        a.fakeTool(kPointProgram);
        wrapOutsidePrograms(a, [](const std::string &label, const std::string &work) {
            return "echo \"" + label + " $*\" >>/.sandbox/outside.calls\n" + work + "\n";
        });
        RunResult r = a.run({"/usr/bin/env", std::string("UPDATER_TEST_POINT_PROGRAM=") + kPointProgram,
                             patchProgram(), "-v", kVolume});
        if (r.status != 0) {
            throw std::runtime_error("the run whose points and calls are recorded ended with " +
                                     std::to_string(r.status) + ":\n" + allLines(r.syslog));
        }
        return CutRun{a.toolCalls(kPointProgram), sandbox::splitLines(a.readFile("/.sandbox/outside.calls"))};
    }();
    return run;
}

class PowerCut : public ::testing::TestWithParam<Moment> {};

TEST_P(PowerCut, TheNextRunFindsTheApplianceAsItWasOrRepairsIt)
{
    const Moment &m = GetParam();
    const Patch earlier{7500}, p{7501};
    Appliance a;
    const double runSeconds = afterAnEarlierUpdate(a, earlier, p);
    const std::string program = patchProgram();
    const Files bootBefore = a.diskFiles("velmboot2");
    const Files stagedBefore = stagedUpdate(a);
    ASSERT_EQ(bootBefore, bootOfPatch(earlier.images()));
    ASSERT_TRUE(stagedUpdateIs(stagedBefore, earlier)) << ::testing::PrintToString(stagedBefore);

    // The killed run.
    // A random time within the first half of the run: the run takes about
    // as long as the earlier one, and a row whose moment it never reaches
    // would check nothing.
    std::random_device seed;
    const double delay = std::uniform_real_distribution<double>(0, runSeconds / 2)(seed);
    const std::vector<std::string> argv = freezeAt(a, m, delay);
    const std::string cut = a.base() + "/cut";
    ASSERT_EQ(mkdir(cut.c_str(), 0755), 0);
    const std::map<std::string, std::string> copies = {{"velmboot2", cut + "/velmboot2.img"},
                                                       {kVolumeDisk, cut + "/volume.img"}};
    RunResult killed;
    const std::string moment = runToPowerCut(a, argv, copies, killed);
    ASSERT_NE(moment, "") << "the run did not reach the moment (it ended with " << killed.status << ")\n"
                          << allLines(killed.syslog);
    SCOPED_TRACE("frozen at " + moment);
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_FALSE(killed.timedOut);

    // The copies in a fresh appliance: clean after the replay of their
    // journals.
    Appliance b;
    cutSystem(b);
    b.diskFromImage("velmboot2", copies.at("velmboot2"));
    b.diskFromImage(kVolumeDisk, copies.at(kVolumeDisk));
    for (const std::string disk : {"velmboot2", kVolumeDisk}) {
        RunResult replay = b.run({"/sbin/e2fsck", "-p", "/dev/" + disk});
        EXPECT_EQ(replay.status, 0) << disk << ":\n" << replay.out << replay.err;
        RunResult check = b.run({"/sbin/e2fsck", "-fn", "/dev/" + disk});
        EXPECT_EQ(check.status, 0) << disk << " after e2fsck -p:\n" << replay.out << check.out << check.err;
    }
    b.volumeOnDisk(kVolume, kVolumeDisk);
    carryRunRecord(b);

    // Boot partition 2 and the staging as the killed run found them, both
    // new, or with a journal for the next run.
    const Files boot = b.diskFiles("velmboot2");
    const Files staged = stagedUpdate(b);
    const bool asBefore = boot == bootBefore && staged == stagedBefore;
    const bool asNew = boot == bootOfPatch(p.images()) && stagedUpdateIs(staged, p);
    const std::string state = "boot partition 2:\n" + ::testing::PrintToString(boot) + "\nstaged:\n" +
                              ::testing::PrintToString(staged) + "\nbackup folder:\n" +
                              ::testing::PrintToString(treeOf(b, std::string(kVolume) + "/velmb@ckup"));
    const bool journal = b.exists("/volume1/velmb@ckup/backup.complete") ||
                         b.exists("/volume1/velmb@ckup/staging.journal");
    EXPECT_TRUE(asBefore || asNew || journal) << state;

    // The next run repairs what needs it, and completes.
    RunResult next = b.run({program, "-v", kVolume});
    const std::string log = allLines(next.syslog);
    if (!asBefore && !asNew) {
        EXPECT_TRUE(hasLine(next.syslog, "restoring boot partition 2 from it|an update died in its commit: the "
                                         "commit is finished|an update died before its commit: its staging is "
                                         "undone"))
            << state << "\n" << log;
    }
    expectCompleted(b, next, p, state);
}

std::vector<Moment> moments()
{
    if (!sweepAll()) {
        // The journal's records, two steps of the commit (the earlier
        // archive set aside, and the last entry), and the verification of
        // the new images on boot partition 2.
        return {{Moment::Point, "journal-open", 1},
                {Moment::Point, "journal-staged", 1},
                {Moment::Point, "journal-committing", 1},
                {Moment::Point, "commit", 1},
                {Moment::Point, "commit", 3},
                {Moment::Call, "'cksum -o 3 /tmp/bootmnt/'*", 1}};
    }
    std::vector<Moment> out;
    // Every point and outside call of the recorded run, where this process
    // may run them (a row is named by its call's number: the order of the
    // recovery patch's copies follows the listing of a folder, which each
    // new disk orders differently).
    if (sweepSelects("Transaction/PowerCut")) {
        const CutRun &run = recordedCutRun();
        for (const auto &[point, nth] : numberedPoints(run.points)) {
            out.push_back({Moment::Point, point, nth});
        }
        for (size_t n = 1; n <= run.calls.size(); ++n) {
            out.push_back({Moment::Call, "*", static_cast<int>(n)});
        }
    }
    for (int n = 1; n <= 10; ++n) {
        out.push_back({Moment::Time, "", n});
    }
    return out;
}

// The sweep's rows come from the recorded run; the test command's moments
// are some of them.
TEST(PowerCutMoments, TheTestCommandsMomentsAreOfTheRecordedRun)
{
    const CutRun &run = recordedCutRun();
    std::vector<PointAt> points;
    for (const Moment &m : moments()) {
        if (m.kind == Moment::Point) {
            points.emplace_back(m.what, m.nth);
        } else if (m.kind == Moment::Call) {
            // The freezer's shell pattern over "program arguments", its
            // quotes taken off.
            std::string glob = m.what;
            std::erase(glob, '\'');
            EXPECT_GE(std::count_if(run.calls.begin(), run.calls.end(),
                                    [&glob](const std::string &c) { return fnmatch(glob.c_str(), c.c_str(), 0) == 0; }),
                      m.nth)
                << m.what << " #" << m.nth << " of " << ::testing::PrintToString(run.calls);
        }
    }
    EXPECT_EQ(rowsNotReached(run.points, points), "");
}

// "Point_journal_open_1", "Call_cksum_o_3_tmp_bootmnt_1", "Call_7",
// "Time_2": the kind, the words of the point or the pattern, the count.
std::string momentName(const ::testing::TestParamInfo<Moment> &info)
{
    const Moment &m = info.param;
    std::string name = m.kind == Moment::Point ? "Point" : m.kind == Moment::Call ? "Call" : "Time";
    bool gap = true;
    for (char c : m.what) {
        if (isalnum(static_cast<unsigned char>(c))) {
            name += gap ? "_" : "";
            name += c;
        }
        gap = !isalnum(static_cast<unsigned char>(c));
    }
    return name + "_" + std::to_string(m.nth);
}

INSTANTIATE_TEST_SUITE_P(Transaction, PowerCut, ::testing::ValuesIn(moments()), momentName);

}  // namespace
