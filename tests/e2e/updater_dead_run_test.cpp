// What a run that died leaves, and a volume taken away under a run, end to
// end in the whole-update appliance: a run killed while the vendor's flash
// tool works keeps the run lock through the tool, and whoever holds the lock
// next clears the ESP mount, the panic setting and the module the dead run
// left; a volume unmounted while the run works fails the run instead of
// staging below the volume's path; a volume that fills during the backup
// leaves no half backup.
#include "update_rig.h"
#include "patch_paths.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using e2e::kBiosTool;
using e2e::kRealCp;

// The run that follows, once the tool has ended.
struct NextRun {
    const char *name;
    const char *prepare;   // shell lines before it
    const char *command;
    int status;
};

void PrintTo(const NextRun &n, std::ostream *os)
{
    *os << n.name;
}

class KilledInTheFlashTool : public ::testing::WithParamInterface<NextRun>, public ::testing::Test, public Rig {};

// -b killed with SIGKILL while the tool flashes: a second -b and an update
// started meanwhile end at once with 21 and leave the ESP mounted under
// the tool; the next run after the tool, whatever it does, first unmounts
// the ESP, sets the panic setting back and unloads the module.
TEST_P(KilledInTheFlashTool, TheToolKeepsTheLockAndTheNextRunClearsWhatItLeft)
{
    const NextRun &next = GetParam();
    // The flash tool works for a while.
    a.fakeToolScript(kBiosTool, rigScript("slow_flash_tool.sh"));
    flashKit(a.readFile(kBiosTool));
    const std::string script = "prepare_next() {\n" + std::string(*next.prepare ? next.prepare : ":") +
                               "\n}\nnext_run() { " + next.command + "; }\n" + rigScript("killed_in_flash_tool.sh");
    RunResult r = a.run({"/bin/sh", "-c", script}, "/", 120);
    log_ = allLines(r.syslog);
    EXPECT_EQ(r.err.find("too soon"), std::string::npos) << r.err;
    EXPECT_EQ(a.readFile("/.sandbox/first.rc"), "137\n");
    EXPECT_EQ(a.readFile("/.sandbox/second.rc"), "21\n") << log_;
    EXPECT_EQ(a.readFile("/.sandbox/third.rc"), "21\n") << log_;
    // The tool flashed to its end on the mounted ESP, and what the dead run
    // changed was still so when the tool ended.
    EXPECT_EQ(a.readFile("/.sandbox/tool.esp"), "1\n");
    EXPECT_EQ(a.readFile("/.sandbox/esp.after.kill"), "1\n");
    EXPECT_EQ(a.readFile("/.sandbox/panic.after.kill"), "0");

    EXPECT_EQ(r.status, next.status) << log_;
    EXPECT_EQ(a.readFile("/.sandbox/esp.end"), "0\n");
    EXPECT_EQ(a.readKernelEntry("hardlockup_panic"), "1");
    EXPECT_FALSE(a.exists("/run/updater/phy_alloc.loaded"));
    EXPECT_FALSE(a.exists("/run/updater/hardlockup_panic"));
    EXPECT_TRUE(hasLine(r.syslog, "/boot/efi is still mounted by a holder of the install lock that died: unmounting it$"))
        << log_;
    EXPECT_TRUE(hasLine(r.syslog, "a run that died in its BIOS step left /proc/sys/kernel/hardlockup_panic changed: it "
                                  "is set back to 1$"))
        << log_;
    EXPECT_TRUE(hasLine(r.syslog, "a run that died in its BIOS step left the phy_alloc module loaded: it is unloaded$"))
        << log_;
    EXPECT_EQ(a.readKernelEntry("velm_install_flag"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Then, KilledInTheFlashTool,
    ::testing::Values(NextRun{"BiosWithoutAKit", "rm /upd@te/platform.ini", "/upd@te/updater -b /upd@te", 0},
                      NextRun{"UpdateOnAReadOnlyVolume", "mount -o remount,ro /volume1",
                              "/upd@te/updater -v /volume1", 15},
                      NextRun{"WholeUpdate", "", "/upd@te/updater -v /volume1", 0}),
    [](const ::testing::TestParamInfo<NextRun> &info) { return std::string(info.param.name); });

// The volume unmounted (lazily, as "umount -l" does) while the run works:
// the run fails at the next step that writes for the next boot, with that
// step's code, stages nothing on the filesystem that lies below the
// volume's path then, and leaves boot partition 2 with its old images
// (restored from the backup, which the run still reaches).
struct Unmount {
    const char *name;
    const char *program;   // during which the volume goes
    const char *pattern;
    const char *work;
    int code;
    char letter;
};

void PrintTo(const Unmount &u, std::ostream *os)
{
    *os << u.name;
}

class VolumeTakenAway : public ::testing::WithParamInterface<Unmount>, public ::testing::Test, public Rig {};

TEST_P(VolumeTakenAway, TheRunFailsAndStagesNothingBelowThePath)
{
    const Unmount &u = GetParam();
    a.install("/usr/bin/cp", kRealCp);
    a.install("/usr/bin/xz", "/usr/libexec/real/xz");
    a.fakeToolScript(u.program, std::string("matches() { case \" $* \" in ") + u.pattern +
                                    ") return 0 ;; esac; return 1; }\nwork() {\n" + u.work + "\n}\n" +
                                    rigScript("unmount_during.sh"));
    layOutPatch();
    bootBefore_ = bootFiles();
    RunResult r = a.run({"/bin/sh", "-c",
                         std::string(Rig::kTestPoint) == u.program
                             ? "UPDATER_TEST_POINT_PROGRAM=" + std::string(Rig::kTestPoint) +
                                   " /upd@te/updater -v /volume1; rc=$?; ls -A /volume1; exit $rc\n"
                             : std::string("/upd@te/updater -v /volume1; rc=$?; ls -A /volume1; exit $rc\n")},
                        "/", 120);
    log_ = allLines(r.syslog);
    EXPECT_TRUE(a.exists("/.sandbox/unmounted")) << log_;
    expectFailed(r, u.code, u.letter, u.name);
    // Nothing of the update below the path on the root filesystem.
    EXPECT_EQ(r.out, "") << log_;
    EXPECT_TRUE(hasLine(r.syslog, "/volume1 is no longer the volume that was checked: another filesystem lies there now$"))
        << log_;
    EXPECT_EQ(bootFiles(), bootBefore_) << log_;
    // The patch kept everything: the archive and the packages are in the
    // update directory.
    EXPECT_TRUE(a.exists(std::string(kPatchDir) + "/hda1.tgz"));
    EXPECT_EQ(a.readFile(std::string(kPatchDir) + "/packages/App.spk"), "app package");
    // On the volume itself nothing is staged.
    for (const char *name : {"VelmUpgrade.tar", "VelmUpgrade.tar.gz", "VelmUpgradePackages", "velmpr@vious"}) {
        EXPECT_FALSE(onVolume(name)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    At, VolumeTakenAway,
    ::testing::Values(Unmount{"Backup", Rig::kTestPoint, "*' backup '*", "true", 15, 'P'},
                      Unmount{"Install", "/usr/bin/cp", "*' zImage /tmp/bootmnt '*",
                              "exec /usr/libexec/real/cp \"$@\"", 26, 'C'},
                      Unmount{"Staging", "/usr/bin/xz", "*' -cd '*", "exec /usr/libexec/real/xz \"$@\"", 26, 'C'}),
    [](const ::testing::TestParamInfo<Unmount> &info) { return std::string(info.param.name); });

// A volume that fills at each copy of the backup, and at its marker: the
// run ends with 15 before boot partition 2 is touched, leaves no backup
// folder, and logs why the write failed.
TEST(BackupOnAFillingVolume, EachCopyAndTheMarker)
{
    // The backup copies four files of a page each, then writes its marker.
    for (int pagesFree = 0; pagesFree <= 4; ++pagesFree) {
        SCOPED_TRACE(std::to_string(pagesFree) + " pages free");
        Rig t;
        t.layOutPatch();
        t.bootBefore_ = t.bootFiles();
        RunResult r = t.a.run({"/bin/sh", "-c",
                               rigScript("fill_then_update.sh", {{"pages_free", std::to_string(pagesFree)}})},
                              "/", 120);
        t.log_ = allLines(r.syslog);
        t.expectFailed(r, 15, 'P', "filling volume");
        EXPECT_FALSE(t.onVolume("velmb@ckup")) << t.log_;
        EXPECT_EQ(t.bootFiles(), t.bootBefore_);
        const std::string reason = pagesFree < 4 ? "fail to backup images\\. copy of /tmp/bootmnt/\\S+ to "
                                                   "/volume1/velmb@ckup/\\S+ failed \\[No space left on device\\]$"
                                                 : "fail to backup images\\. /volume1/velmb@ckup/backup\\.complete not "
                                                   "written \\[No space left on device\\]$";
        EXPECT_TRUE(hasLine(r.syslog, reason)) << t.log_;
    }
}

}  // namespace
