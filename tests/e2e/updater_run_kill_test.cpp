// The run killed at each of its steps, by SIGKILL (which nothing catches)
// or by SIGTERM, and then run again with the same patch in the same
// appliance, with the mounts, locks and volume the first run left: the
// second run completes, or its staging fails.  Whatever happens, boot
// partition 2 ends with the old images or with the new, verified ones;
// whenever a run leaves anything else there, the backup folder holds the
// old images for the next run.
#include "update_rig.h"
#include "patch_paths.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using e2e::kBiosTool;
using e2e::kRealCp;

constexpr char kRealXz[] = "/usr/libexec/real/xz";
// The checksum tool with a wrong CRC in its first passes, which the
// stopping wrapper around cksum runs for its work.
constexpr char kBadPasses[] = "/usr/local/sbin/cksum-bad-passes";

// What SIGKILL leaves on boot partition 2.
// What SIGKILL may leave on boot partition 2 (SIGTERM always leaves the old
// set: the run rolls back or never wrote it):
//   Old  the old set: the run died before it wrote the partition;
//   New  the new, verified set, with the complete backup and its marker;
//   Any  the old set, or anything else (the new set, or a set half
//        written) with the complete backup and its marker, from which the
//        next run restores.
enum class Left { Old, Any, New };

struct KillStep {
    const char *name;
    const char *program;   // the outside program during which the signal comes ("" for the settle)
    const char *pattern;   // its arguments then
    int pass;              // the verification pass (the earlier ones fail)
    int code;              // what SIGTERM ends the run with, and the letter
    char letter;
    Left left;
    bool writer;           // the program writes for the run: it keeps the run lock when the run is killed
};

const KillStep kSteps[] = {
    {"Backup", Rig::kTestPoint, "*' backup '*", 0, 15, 'P', Left::Old, false},
    {"Install", "/usr/bin/cp", "*' zImage /tmp/bootmnt '*", 0, 16, 'P', Left::Any, true},
    {"Settle", "", "", 0, 21, 'P', Left::Any, false},
    {"Verification1", "/usr/bin/cksum", "*' /tmp/bootmnt/zImage '*", 1, 21, 'P', Left::Any, false},
    {"Verification2", "/usr/bin/cksum", "*' /tmp/bootmnt/zImage '*", 2, 21, 'P', Left::Any, false},
    {"Verification3", "/usr/bin/cksum", "*' /tmp/bootmnt/zImage '*", 3, 21, 'P', Left::Any, false},
    {"Verification4", "/usr/bin/cksum", "*' /tmp/bootmnt/zImage '*", 4, 21, 'P', Left::Any, false},
    {"Verification5", "/usr/bin/cksum", "*' /tmp/bootmnt/zImage '*", 5, 21, 'P', Left::Any, false},
    {"Bios", kBiosTool, "*", 0, 21, 'P', Left::New, true},
    {"RecoveryPatchCopy", "/usr/bin/cp", "*' /tmpRoot/.velm/patch '*", 0, 26, 'C', Left::New, true},
    {"Staging", "/usr/bin/xz", "*' -cd '*", 0, 26, 'C', Left::New, true},
};

struct KillRow {
    const KillStep *step;
    const char *signal;
    bool stagingFails;   // in the second run
};

void PrintTo(const KillRow &row, std::ostream *os)
{
    *os << row.step->name << " SIG" << row.signal << (row.stagingFails ? ", then a failing staging" : "");
}

std::vector<KillRow> killRows()
{
    std::vector<KillRow> rows;
    for (const KillStep &s : kSteps) {
        for (const char *sig : {"KILL", "TERM"}) {
            for (bool fails : {false, true}) {
                rows.push_back({&s, sig, fails});
            }
        }
    }
    return rows;
}

class UpdateKill : public ::testing::TestWithParam<KillRow>, public Rig {
protected:
    // The two runs in one appliance session, what the first left noted in
    // between: its status, the mounts at the fixed names and at the root
    // partition's, its progress, boot partition 2 and the backup folder.
    // Standard output ends with the mounts the second run left.
    // With probe, an update is started at once after the first run ended
    // (its status in /.sandbox/probe.rc), while the step's program works.
    RunResult killThenRerun(int firstWaitMs, bool stagingFails, bool atTestPoint, bool probe)
    {
        const std::string script = rigScript("kill_then_rerun.sh", {{"first_wait_ms", std::to_string(firstWaitMs)},
                                                                     {"point_program", atTestPoint ? kTestPoint : ""},
                                                                     {"probe", probe ? "1" : "0"},
                                                                     {"staging_fails", stagingFails ? "1" : "0"},
                                                                     {"real_cp", kRealCp}});
        bootBefore_ = bootFiles();
        RunResult r = a.run({"/bin/sh", "-c", script}, "/", 240);
        log_ = allLines(r.syslog);
        return r;
    }
};

TEST_P(UpdateKill, RerunEndsWithTheOldOrTheNewImages)
{
    const KillRow &row = GetParam();
    const KillStep &step = *row.step;
    const bool sigkill = std::string(row.signal) == "KILL";
    a.install("/usr/bin/cp", kRealCp);
    a.install("/usr/bin/xz", kRealXz);
    const std::string xz = std::string("[ -e /.sandbox/xz.fails ] && exit 2; ") + kRealXz + " \"$@\"";
    a.fakeToolScript("/usr/bin/xz", xz);
    a.fakeTool(kBiosTool);
    const std::string program = step.program;
    if (program.empty()) {
        // The settle holds no program: at the first status dump of the
        // install a watcher starts that sends the signal once boot partition
        // 2 is unmounted for the settle.
        a.fakeToolScript(kDump, rigScript("stop_at_settle.sh", {{"stopper", stopper()}, {"sig", row.signal}}));
    } else if (program == "/usr/bin/cksum") {
        // The passes before the chosen one see a wrong CRC.
        a.fakeToolScript(kBadPasses, rigScript("cksum_bad_passes.sh", {{"bad_file", "/tmp/bootmnt/zImage"},
                                                                       {"bad_passes", std::to_string(step.pass - 1)}}));
        stopDuring(program, step.pattern, row.signal, std::string(kBadPasses) + " \"$@\"", step.pass);
    } else if (program == "/usr/bin/cp") {
        stopDuring(program, step.pattern, row.signal, std::string(kRealCp) + " \"$@\"");
    } else if (program == "/usr/bin/xz") {
        stopDuring(program, step.pattern, row.signal, xz);
    } else {
        stopDuring(program, step.pattern, row.signal, "true");
    }
    flashKit(a.readFile(kBiosTool));   // the tool as it now is, vouched for by its line

    const bool probe = sigkill && step.writer;
    RunResult r = killThenRerun(program.empty() ? 400 : 1, row.stagingFails, program == kTestPoint, probe);
    const Files before = bootBefore_;

    // The first run.
    EXPECT_EQ(a.readFile("/.sandbox/stop.children"), "finished\n") << log_;
    EXPECT_EQ(r.err.find("peek failed"), std::string::npos) << r.err;
    const Files left = treeOf(a, "/.sandbox/kill.boot");
    const Files backup = treeOf(a, "/.sandbox/kill.backup");
    if (sigkill) {
        EXPECT_EQ(a.readFile("/.sandbox/kill.rc"), "137\n");
        if (probe) {
            // The killed run's writer still holds the run lock.
            EXPECT_EQ(r.err.find("ended before the probe"), std::string::npos) << r.err;
            EXPECT_EQ(a.readFile("/.sandbox/probe.rc"), "21\n") << log_;
        }
        // The complete backup of the old set, with its marker.
        bool backupComplete = backup.count("backup.complete") == 1;
        for (const auto &[name, content] : before) {
            backupComplete = backupComplete && backup.count(name) == 1 && backup.at(name) == content;
        }
        switch (step.left) {
        case Left::Old:
            EXPECT_EQ(left, before) << log_;
            break;
        case Left::New:
            EXPECT_EQ(left, newBootSet()) << log_;
            EXPECT_TRUE(backupComplete) << log_;
            break;
        case Left::Any:
            EXPECT_TRUE(left == before || backupComplete) << log_;
            break;
        }
    } else {
        EXPECT_EQ(a.readFile("/.sandbox/kill.rc"), std::to_string(step.code) + "\n") << log_;
        EXPECT_EQ(a.readFile("/.sandbox/kill.mounts"), "");
        std::string p = a.readFile("/.sandbox/kill.progress");
        p.erase(p.find_last_not_of(' ') + 1);
        EXPECT_EQ(p, progress(step.letter, -step.code));
        EXPECT_EQ(left, before) << log_;
        EXPECT_TRUE(hasLine(r.syslog, std::string("stopped by SIG") + row.signal + ", the update fails at this step$"))
            << log_;
    }

    // The second run, with the same patch.
    EXPECT_EQ(r.out, "") << "left mounted";
    EXPECT_EQ(a.readKernelEntry("hardlockup_panic"), "1");
    if (row.stagingFails) {
        // The second run leaves the appliance as it found it: the old
        // images (restored from the first run's backup where that had
        // begun to write them), and on the volume what the first run
        // staged; nothing of the patch is lost.
        expectFailed(r, 26, 'C', "second run");
        EXPECT_EQ(bootFiles(), before) << log_;
        EXPECT_FALSE(onVolume("velmb@ckup"));
        auto staging = [](Files files) {
            std::erase_if(files, [](const auto &f) {
                return f.first.starts_with("velmb@ckup/") || f.first.starts_with("velmpr@vious/") ||
                       f.first.starts_with("velmst@ging/");
            });
            return files;
        };
        EXPECT_EQ(digests(staging(treeOf(a, kVolume))), digests(staging(treeOf(a, "/.sandbox/kill.volume")))) << log_;
        EXPECT_TRUE(a.exists(std::string(kPatchDir) + "/hda1.tgz"));
    } else {
        EXPECT_EQ(r.status, 0) << log_;
        EXPECT_EQ(progressText(a), "R:0:");
        EXPECT_EQ(bootFiles(), newBootSet()) << log_;
        EXPECT_FALSE(onVolume("velmb@ckup"));
        EXPECT_EQ(volumeFile("VelmUpgrade.tar"), "system archive 7500\n");
    }
}

INSTANTIATE_TEST_SUITE_P(EachStep, UpdateKill, ::testing::ValuesIn(killRows()),
                         [](const ::testing::TestParamInfo<KillRow> &info) {
                             const KillRow &row = info.param;
                             return std::string(row.step->name) + "_SIG" + row.signal +
                                    (row.stagingFails ? "_ThenStagingFails" : "_ThenCompletes");
                         });

}  // namespace
