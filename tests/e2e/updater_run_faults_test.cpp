// Fault injection into the update run end to end in the sandbox appliance:
// each outside call of a good run failed in turn, boot partition 2 full at
// each write, a full volume and missing disks.
#include "update_run_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---- fault injection ----
// Every outside program the run starts goes through a wrapper that counts
// the calls and fails the chosen one (exit status 1, or killed by a
// signal, or, for a copy onto boot partition 2, that partition full when
// the copy begins); the real program runs otherwise.
constexpr char kFaultDir[] = "/usr/libexec/fault";

// How a run ends: its exit code and the stage letter of its last progress.
struct RunEnd {
    int code;
    char letter;
};
constexpr RunEnd kCompletes = {0, 'R'};
// The failures of the update run's steps.
constexpr RunEnd kNotChecked = {15, 'A'};        // boot partition 2's check ended by a signal
constexpr RunEnd kObsoleteArchive = {21, 'A'};   // an obsolete archive not removable from boot partition 2
constexpr RunEnd kNoBootPartition = {21, 'P'};   // boot partition 2 not mounted (first mount or re-mount)
constexpr RunEnd kBackupFails = {15, 'P'};       // the backup folder not made
constexpr RunEnd kInstallFails = {16, 'P'};      // the images not installed (restored directly)
constexpr RunEnd kStagingFails = {26, 'C'};      // the system archive not staged (rolled back)

struct FaultRig : Rig {
    // at: the call to fail (0: none); mode "status", "signal", "full", or
    // "fullafter" (the call runs, then boot partition 2 is full until the
    // next call).
    FaultRig(int at, const std::string &mode)
    {
        a.writeFile("/.sandbox/fault.count", "0\n");
        a.writeFile("/.sandbox/fault.at", std::to_string(at) + " " + mode + "\n");
        a.writeFile("/volume1/data/photo.jpg", "the owner's photo");
        // Each wrapper is the rig's script after the tool's name and work.
        auto wrap = [&](const std::string &path, const std::string &name, const std::string &work) {
            a.fakeToolScript(path, "run_tool() { " + work + "; }\n" +
                                       rigScript("fault_wrapper.sh", {{"tool", name}, {"fault_dir", kFaultDir}}));
        };
        for (const std::string &name : kOutsidePrograms) {
            if (name == "cksum") {
                wrap("/usr/bin/cksum", name, "shift 2; exec /usr/bin/cksum.posix \"$@\"");
                continue;
            }
            a.install(outsideProgramPath(name), std::string(kFaultDir) + "/" + name);
            wrap(outsideProgramPath(name), name, "exec " + std::string(kFaultDir) + "/" + name + " \"$@\"");
        }
        wrap(kDump, "velm_system_dump", "exit 0");
        layOutPatch();
        patchBefore_ = tree(kPatchDir);
        volumeBefore_ = tree(kVolume);
        factoryBefore_ = diskFiles("velmboot1");
    }

    // Every file under an appliance directory with its content.
    Files tree(const std::string &dir)
    {
        RunResult r = a.run({"/usr/bin/find", dir, "-type", "f"});
        Files files;
        for (const std::string &path : sandbox::splitLines(r.out)) {
            files[path] = a.readFile(path);
        }
        return files;
    }

    Files diskFiles(const std::string &disk) { return a.diskFiles(disk); }

    std::vector<std::string> calls() const { return sandbox::splitLines(a.readFile("/.sandbox/fault.calls")); }

    // What must hold after any single fault: the run ends as `end` says
    // (the exit code and the stage letter of the step the fault hits), and
    // the appliance is sound.
    void expectSound(const RunResult &r, const std::string &what, const RunEnd &end)
    {
        std::string p = progressText(a);
        EXPECT_EQ(r.status, end.code) << what << "\n" << log_;
        EXPECT_EQ(p, progress(end.letter, -end.code)) << what;
        if (r.status == 0) {
            EXPECT_EQ(bootFiles(), newBootSet()) << what << "\n" << log_;
        } else {
            EXPECT_TRUE(endsWith(lastLine(a.readFile(kLogFile)),
                                 "Failed to accomplish the update! (errno = " + std::to_string(r.status) + ")"))
                << what;
            if (hasLine(r.syslog, "fail to rollback flash \\(mount\\)|could not be restored")) {
                // The backup folder holds the old images instead, and the
                // next run restores from it.
                expectBackupKept(kOldImages, what, kFullMarker);
            } else {
                EXPECT_EQ(bootFiles(), bootBefore_) << what << "\n" << log_;
            }
        }
        EXPECT_EQ(diskFiles("velmboot1"), factoryBefore_) << what;
        EXPECT_EQ(a.readKernelEntry("velm_install_flag"), "0") << what;
        // The owner's files and the patch: nothing lost.  A completed run
        // has moved the packages; a decompression leaves the archive.
        Files volume = tree(kVolume);
        for (const auto &[path, content] : volumeBefore_) {
            EXPECT_EQ(volume.count(path) ? volume[path] : "(missing)", content) << what << ": " << path;
        }
        Files patch = tree(kPatchDir);
        for (const auto &[path, content] : patchBefore_) {
            if (r.status == 0 && (path.find("/packages/") != std::string::npos ||
                                  (path.ends_with("/hda1.tgz") && volume.count("/volume1/VelmUpgrade.tar.gz")))) {
                continue;
            }
            EXPECT_EQ(patch.count(path) ? patch[path] : "(missing)", content) << what << ": " << path;
        }
    }

    Files patchBefore_, volumeBefore_, factoryBefore_;
};

// The outside calls of a good run ("cp -f -- zImage /tmp/bootmnt"),
// recorded by the wrappers that fail the rows' calls, which fail none.
std::vector<std::string> goodRunCalls()
{
    FaultRig rig(0, "status");
    RunResult r = rig.update();
    EXPECT_EQ(r.status, 0) << rig.log_;
    rig.expectSound(r, "good run", kCompletes);
    std::vector<std::string> calls = rig.calls();
    for (std::string &c : calls) {
        c.erase(0, c.find(' ') + 1);   // the wrapper's count
    }
    return calls;
}

// The outside calls of a good run, in order (the program and its
// arguments), and how the run ends when the call exits with 1 and when it
// is killed by a signal: the fault rows fail one each.  A call whose failure
// the run only logs or retries leaves the run to complete: the check of
// boot partition 2 (its exit status 1 says it repaired it), the status dumps
// and sync (only a program that cannot be run counts), one verification
// (the next pass installs again) and the recovery patch copy (logged on a
// single-head system).  The packages are the program's own copy.
struct TabledCall {
    const char *call;
    RunEnd failed, killed;
};

const std::vector<TabledCall> kGoodRunCalls = {
    {"e2fsck -fy /dev/velmboot2", kCompletes, kNotChecked},
    {"mkdir -p /tmp/bootmnt", kObsoleteArchive, kObsoleteArchive},
    {"mkdir -p /tmp/bootmnt", kObsoleteArchive, kObsoleteArchive},
    {"mkdir -p /tmp/bootmnt", kObsoleteArchive, kObsoleteArchive},
    {"mkdir -p /tmp/bootmnt", kNoBootPartition, kNoBootPartition},
    {"cp -f -- zImage /tmp/bootmnt", kInstallFails, kInstallFails},
    {"cp -f -- rd.gz /tmp/bootmnt", kInstallFails, kInstallFails},
    {"cp -f -- grub_cksum.velm /tmp/bootmnt", kInstallFails, kInstallFails},
    {"rm -f -- /tmp/bootmnt/hda1.tgz", kInstallFails, kInstallFails},
    {"rm -f -- /tmp/bootmnt/updater", kInstallFails, kInstallFails},
    {"rm -f -- /tmp/bootmnt/VERSION", kInstallFails, kInstallFails},
    {"velm_system_dump DState", kCompletes, kInstallFails},
    {"sync ", kCompletes, kInstallFails},
    {"velm_system_dump DState", kCompletes, kInstallFails},
    {"mkdir -p /tmp/bootmnt", kNoBootPartition, kNoBootPartition},
    {"cksum -o 3 /tmp/bootmnt/zImage", kCompletes, kCompletes},
    {"cksum -o 3 /tmp/bootmnt/rd.gz", kCompletes, kCompletes},
    {"cksum -o 3 /tmp/bootmnt/grub_cksum.velm", kCompletes, kCompletes},
    {"mkdir -p /tmpRoot", kCompletes, kCompletes},
    {"mount /dev/sata1p1 /tmpRoot", kCompletes, kCompletes},
    {"rm -rf /tmpRoot/.velm/patch", kCompletes, kCompletes},
    {"mkdir -p -m 0755 /tmpRoot/.velm/patch", kCompletes, kCompletes},
    {"cp -rf -- zImage /tmpRoot/.velm/patch", kCompletes, kCompletes},
    {"cp -rf -- rd.gz /tmpRoot/.velm/patch", kCompletes, kCompletes},
    {"cp -rf -- grub_cksum.velm /tmpRoot/.velm/patch", kCompletes, kCompletes},
    {"cp -rf -- VERSION /tmpRoot/.velm/patch", kCompletes, kCompletes},
    {"umount -R /tmpRoot", kCompletes, kCompletes},
    {"xz -cd", kStagingFails, kStagingFails},
    {"cksum -o 3 VelmUpgrade.tar", kStagingFails, kStagingFails},
};

// Where a run's outside calls and the table part: each call from the first
// that has no row of its own (its number, and the row that stands there, if
// any); "" when every call has its row, in order.
std::string callsWithoutRows(const std::vector<std::string> &calls)
{
    std::string out;
    for (size_t i = 0; i < std::max(calls.size(), kGoodRunCalls.size()); ++i) {
        const std::string call = i < calls.size() ? calls[i] : "(none)";
        const std::string row = i < kGoodRunCalls.size() ? kGoodRunCalls[i].call : "(none)";
        if (!out.empty() || call != row) {
            out += "\ncall " + std::to_string(i + 1) + ": " + call + (call != row ? ", row: " + row : "");
        }
    }
    return out.empty() ? "" : "the run's calls part from the table:" + out;
}

// The table's calls are those of a good run: a call that the run gains, loses
// or makes elsewhere fails here first, and the rows follow the table.
TEST(UpdateRunFaults, GoodRunMakesTheTabledCalls)
{
    EXPECT_EQ(callsWithoutRows(goodRunCalls()), "");
}

// The check fails for a run with a call of no row.
TEST(UpdateRunFaults, ACallWithoutItsRowFailsTheCheck)
{
    std::vector<std::string> calls;
    for (const TabledCall &t : kGoodRunCalls) {
        calls.push_back(t.call);
    }
    EXPECT_EQ(callsWithoutRows(calls), "");
    calls.insert(calls.begin() + 5, "sync ");
    EXPECT_NE(callsWithoutRows(calls).find("\ncall 6: sync , row: " + std::string(kGoodRunCalls[5].call) + "\n"),
              std::string::npos)
        << callsWithoutRows(calls);
    calls.erase(calls.begin() + 5);
    calls.pop_back();
    EXPECT_NE(callsWithoutRows(calls).find("\ncall " + std::to_string(kGoodRunCalls.size()) +
                                           ": (none), row: " + kGoodRunCalls.back().call),
              std::string::npos)
        << callsWithoutRows(calls);
}

struct FaultAt {
    int at;             // the call, counted from 1
    const char *mode;   // "status" or "signal"
};

const TabledCall &tabledCall(const FaultAt &f)
{
    return kGoodRunCalls[static_cast<size_t>(f.at - 1)];
}

void PrintTo(const FaultAt &f, std::ostream *os)
{
    *os << f.mode << " at " << tabledCall(f).call;
}

std::vector<FaultAt> faultRows()
{
    std::vector<FaultAt> rows;
    for (const char *mode : {"status", "signal"}) {
        for (size_t i = 1; i <= kGoodRunCalls.size(); ++i) {
            rows.push_back({static_cast<int>(i), mode});
        }
    }
    return rows;
}

// "Status1_07_cp_tmp_bootmnt_zImage_volume1_velmb_ckup_zImage": the mode,
// the call's number and its words without the options.
std::string faultRowName(const FaultAt &f)
{
    char number[8];
    snprintf(number, sizeof(number), "%02d", f.at);
    std::string name = std::string(f.mode) == "status" ? "Status1_" : "Killed_";
    name += number;
    const std::string call = tabledCall(f).call;
    bool option = false, gap = true;
    for (size_t i = 0; i < call.size(); ++i) {
        char c = call[i];
        if (c == ' ') {
            option = i + 1 < call.size() && call[i + 1] == '-';
            gap = true;
        } else if (!option && isalnum(static_cast<unsigned char>(c))) {
            name += gap ? "_" : "";
            name += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}

class EveryOutsideCall : public ::testing::TestWithParam<FaultAt> {};

TEST_P(EveryOutsideCall, FailingLeavesASoundAppliance)
{
    const FaultAt &f = GetParam();
    FaultRig rig(f.at, f.mode);
    RunResult r = rig.update();
    EXPECT_FALSE(r.timedOut);
    // The run went the good run's way up to the failing call.
    std::vector<std::string> calls = rig.calls();
    ASSERT_GE(calls.size(), static_cast<size_t>(f.at)) << rig.log_;
    EXPECT_EQ(calls[static_cast<size_t>(f.at - 1)], std::to_string(f.at) + " " + tabledCall(f).call);
    const TabledCall &t = tabledCall(f);
    rig.expectSound(r, faultRowName(f), std::string(f.mode) == "status" ? t.failed : t.killed);
}

INSTANTIATE_TEST_SUITE_P(UpdateRunFaults, EveryOutsideCall, ::testing::ValuesIn(faultRows()),
                         [](const ::testing::TestParamInfo<FaultAt> &info) { return faultRowName(info.param); });

// Boot partition 2 full at each write of the install (each copy, and the
// checksum file that the run itself writes after the last removal), and at
// each copy of the restore after a staging that fails (xz exits 2).
struct FullPhase {
    const char *what;
    bool stagingFails;
    const char *copies;   // the calls that write boot partition 2 in this phase
    RunEnd end;
};

class BootPartitionFull : public ::testing::TestWithParam<FullPhase> {};

TEST_P(BootPartitionFull, AtEachWrite)
{
    const FullPhase &p = GetParam();
    auto rig = [&p](int at, const std::string &mode) {
        auto t = std::make_unique<FaultRig>(at, mode);
        if (p.stagingFails) {
            t->a.fakeTool("/usr/bin/xz", "", 2);
        }
        return t;
    };
    std::vector<std::pair<int, std::string>> writes;
    {
        auto t = rig(0, "full");
        t->update();
        std::vector<std::string> calls = t->calls();
        for (size_t i = 0; i < calls.size(); ++i) {
            if (hasLine({calls[i]}, p.copies)) {
                writes.emplace_back(static_cast<int>(i + 1), "full");
            }
            // The install's own write comes between its last removal and
            // the status dump: the partition fills after that removal.
            if (!p.stagingFails && i > 0 && hasLine({calls[i]}, "^\\d+ velm_system_dump") &&
                hasLine({calls[i - 1]}, "^\\d+ rm -f -- /tmp/bootmnt/")) {
                writes.emplace_back(static_cast<int>(i), "fullafter");
            }
        }
    }
    EXPECT_GE(writes.size(), 3u);
    for (const auto &[at, mode] : writes) {
        std::string what = std::string(p.what) + " " + mode + " at call " + std::to_string(at);
        SCOPED_TRACE(what);
        auto t = rig(at, mode);
        RunResult r = t->update();
        if (mode == "fullafter") {
            EXPECT_TRUE(hasLine(r.syslog, "Cmd \\[write the collected lines to /tmp/bootmnt/checksum.velm\\] fail"))
                << t->log_;
        }
        t->expectSound(r, what, p.end);
    }
}

INSTANTIATE_TEST_SUITE_P(UpdateRunFaults, BootPartitionFull,
                         ::testing::Values(FullPhase{"Install", false, "^\\d+ cp -f -- [^/ ]+ /tmp/bootmnt$", kInstallFails},
                                           FullPhase{"Restore", true, "^\\d+ cp -f -- [^/ ]+ /tmp/bootmnt/\\S+$", kStagingFails}),
                         [](const ::testing::TestParamInfo<FullPhase> &info) { return std::string(info.param.what); });

TEST(UpdateRunFaults, FullVolumeFullBootPartitionMissingDisks)
{
    struct Case {
        const char *what;
        std::function<void(FaultRig &)> arrange;
        RunEnd end;
    } cases[] = {
        // Not a page left: the old images cannot be backed up.
        {"full volume",
         [](FaultRig &t) { t.a.writeFile("/volume1/data/filler", std::string((16 * 1024 - 4) * 1024, 'f')); },
         kBackupFails},
        {"full boot partition",
         [](FaultRig &t) {
             t.patch_["zImage"] = std::string(3 * 1024 * 1024, 'k');
             t.layOutPatch();
         },
         kInstallFails},
        // Boot partition 2 is first mounted to remove the obsolete archives.
        {"no boot partition 2", [](FaultRig &t) { t.a.remove("/dev/velmboot2"); }, kObsoleteArchive},
        // The migration backup only logs on a single-head system.
        {"no root partition", [](FaultRig &t) { t.a.remove("/dev/sata1p1"); }, kCompletes},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FaultRig rig(0, "status");
        c.arrange(rig);
        rig.patchBefore_ = rig.tree(kPatchDir);
        rig.volumeBefore_ = rig.tree(kVolume);
        RunResult r = rig.update();
        rig.expectSound(r, c.what, c.end);
    }
}

}  // namespace
