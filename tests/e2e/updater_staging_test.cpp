// The staging of the whole update against what the volume already holds,
// end to end: a patch without a system archive, a failing run after a
// completed one, runs killed at each move of the staging and run again, a
// volume too small for two stagings, and another user's entries at the
// backup folder's name.  A failed run leaves boot partition 2, the staged
// update on the volume and the patch as it found them.
#include "update_rig.h"
#include "patch_paths.h"

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

using e2e::kRealCp;

// The staged update on the volume: its files without the backup folder.
Files stagedOn(const Appliance &a)
{
    Files files = digests(treeOf(a, kVolume));
    std::erase_if(files, [](const auto &f) { return f.first.starts_with("velmb@ckup/"); });
    return files;
}

class StagingTest : public ::testing::Test, public Rig {
protected:
    // A patch with every archive the staging moves.
    void everyArchive()
    {
        patch_["indexdb.txz"] = "index 7500";
        patch_["velmhdpack_img.txz"] = "image 7500";
        patch_["sas_fw_upgrade_tool/tool.bin"] = "sas tool 7500";
        layOutPatch();
    }

    // Sizes that ask for more room than the volume has: the archive is moved.
    void moveTheArchive()
    {
        version_ = std::regex_replace(version_, std::regex("packageextractsize=\"8\""),
                                      "packageextractsize=\"99999999\"");
        patch_["VERSION"] = version_;
        layOutPatch();
    }
};

// A patch that carries no system archive (and lists none) renews the boot
// images and moves the other archives: it stages no archive and writes no
// line.  One whose checksum file lists the archive that is gone fails, as
// when an earlier run took it and nothing checks.
TEST_F(StagingTest, PatchWithoutItsSystemArchive)
{
    everyArchive();
    a.remove(std::string(kPatchDir) + "/hda1.tgz");
    layOutPatch();
    RunResult r = update();
    ASSERT_EQ(r.status, 0) << log_;
    EXPECT_EQ(progressText(a), "R:0:");
    EXPECT_EQ(bootFiles(), newBootSet()) << log_;
    EXPECT_EQ(stagedOn(a), digests({{"VelmUpgradePackages/App.spk", "app package"},
                                    {"VelmUpgradeIndexdb.txz", "index 7500"},
                                    {"VelmUpgradeVelmhdpackImg.txz", "image 7500"},
                                    {"sas_fw_upgrade_tool/tool.bin", "sas tool 7500"}}))
        << log_;
    EXPECT_FALSE(onVolume("velmb@ckup"));
}

TEST_F(StagingTest, ArchiveListedButGoneFails)
{
    layOutPatch();
    a.remove(std::string(kPatchDir) + "/hda1.tgz");
    RunResult r = update();
    expectFailed(r, 26, 'C', "listed archive gone");
    EXPECT_TRUE(hasLine(r.syslog, "hda1\\.tgz is neither in /upd@te nor staged on /volume1$")) << log_;
    EXPECT_EQ(bootFiles(), bootBefore_) << log_;
    EXPECT_EQ(stagedOn(a), Files{});
    EXPECT_EQ(a.readFile(std::string(kPatchDir) + "/packages/App.spk"), "app package");
}

// A completed update (nothing rebooted yet), then the same update again
// with a staging that fails: the first run's images and staging stay, also
// when the first run died while it removed its backup folder (the marker
// is gone first, so the folder counts for nothing).
TEST(StagingAfterACompletedRun, FailingRunLeavesTheFirstRunsImagesAndStaging)
{
    for (bool halfRemovedBackup : {false, true}) {
        SCOPED_TRACE(halfRemovedBackup ? "backup folder half removed" : "backup folder removed");
        Rig t;
        RunResult r = t.update();
        ASSERT_EQ(r.status, 0) << t.log_;
        if (halfRemovedBackup) {
            t.a.writeFile("/volume1/velmb@ckup/zImage", kOldImages.at("zImage"));
            ASSERT_EQ(chmod(t.a.host("/volume1/velmb@ckup").c_str(), 0700), 0);
        }
        const Files boot = t.bootFiles();
        const Files staged = stagedOn(t.a);
        ASSERT_EQ(boot, newBootSet());
        ASSERT_EQ(staged.count("VelmUpgrade.tar"), 1u);
        t.a.fakeTool("/usr/bin/xz", "", 2);
        r = t.update();
        t.expectFailed(r, 26, 'C', "the same patch again");
        EXPECT_EQ(t.bootFiles(), boot) << t.log_;
        EXPECT_EQ(stagedOn(t.a), staged) << t.log_;
        EXPECT_FALSE(t.onVolume("velmb@ckup"));
    }
}

// Two updates in a row with different patches: the second stages its own
// archive and packages, and the staged update is its own alone: what only
// the first brought goes with the first's staging.
TEST_F(StagingTest, SecondPatchReplacesTheWholeStaging)
{
    patch_["indexdb.txz"] = "index 7500";
    layOutPatch();
    RunResult r = update();
    ASSERT_EQ(r.status, 0) << log_;
    version_ = std::regex_replace(version_, std::regex("7500"), "7501");
    patch_.erase("indexdb.txz");
    patch_["VERSION"] = version_;
    a.writeFile(std::string(kPatchDir) + "/packages/Newer.spk", "newer package");
    systemArchive("system archive 7501\n");
    layOutPatch();
    r = update();
    ASSERT_EQ(r.status, 0) << log_;
    Files staged = stagedOn(a);
    staged.erase("checksum.velm");
    EXPECT_EQ(staged, digests({{"VelmUpgrade.tar", "system archive 7501\n"},
                               {"VelmUpgradePackages/Newer.spk", "newer package"}}))
        << log_;
}

// A volume with room for one staging only: the second run cannot
// decompress its archive beside the first one's, fails, says so and puts
// the first one back.
TEST_F(StagingTest, VolumeTooSmallForBothStagings)
{
    // 9 MB that xz cannot shrink: decompressed on the volume of 16 MB once.
    a.writeFile("/tmp/archive.bin", sandbox::randomBytes(9 * 1024 * 1024, 11));
    ASSERT_EQ(a.run({"/bin/sh", "-c", "xz -0 -c /tmp/archive.bin > /upd@te/hda1.tgz && rm /tmp/archive.bin"}).status, 0);
    layOutPatch();
    RunResult r = update();
    ASSERT_EQ(r.status, 0) << log_;
    const Files boot = bootFiles();
    const Files staged = stagedOn(a);
    a.writeFile(std::string(kPatchDir) + "/packages/Second.spk", "second package");
    layOutPatch();
    r = update({"-x", "-v", kVolume});
    expectFailed(r, 26, 'C', "second staging");
    EXPECT_TRUE(hasLine(r.syslog, "^updater_stage\\.cpp:\\d+ /volume1 has no room for the new staging beside the "
                                  "earlier one: the earlier staging is put back$"))
        << log_;
    EXPECT_EQ(bootFiles(), boot);
    EXPECT_EQ(stagedOn(a), staged) << log_;
    EXPECT_EQ(a.readFile(std::string(kPatchDir) + "/packages/Second.spk"), "second package");
}

// Killed (SIGKILL) at each move of the staging, the update is run again
// with a staging that fails, and then once more: the failing run loses
// nothing of the patch, and the last one stages everything.
struct KilledMove {
    const char *name;
    const char *pattern;   // the test point just before the copy
};

void PrintTo(const KilledMove &m, std::ostream *os)
{
    *os << m.name;
}

class KilledAtAMove : public ::testing::WithParamInterface<KilledMove>, public StagingTest {};

TEST_P(KilledAtAMove, ThenAFailingRunThenAGoodOne)
{
    const KilledMove &m = GetParam();
    everyArchive();
    moveTheArchive();
    const Files patch = digests(treeOf(a, kPatchDir));
    a.install("/usr/bin/cp", kRealCp);
    stopDuring(kTestPoint, m.pattern, "KILL", "true");
    // The second run's staging fails at its checksum line.
    a.fakeToolScript("/usr/bin/cksum", rigScript("cksum_staging_fails.sh"));
    a.writeFile("/.sandbox/snapshot", rigScript("snapshot.sh", {{"real_cp", kRealCp}}), 0755);
    const std::string script = rigScript("killed_move_then_reruns.sh", {{"point_program", kTestPoint}});
    RunResult r = a.run({"/bin/sh", "-c", script}, "/", 240);
    log_ = allLines(r.syslog);
    ASSERT_EQ(a.readFile("/.sandbox/stop.children"), "finished\n") << log_;
    EXPECT_EQ(a.readFile("/.sandbox/first.rc"), "137\n");
    EXPECT_EQ(a.readFile("/.sandbox/second.rc"), "26\n") << log_;

    // After the failing run every file of the patch is still there: in the
    // update directory, or staged under its staged name.
    const Files patchLeft = digests(treeOf(a, "/.sandbox/second/patch"));
    const Files volumeLeft = digests(treeOf(a, "/.sandbox/second/volume"));
    const std::vector<std::pair<std::string, std::string>> stagedName = {
        {"hda1.tgz", "VelmUpgrade.tar.gz"},
        {"packages/App.spk", "VelmUpgradePackages/App.spk"},
        {"indexdb.txz", "VelmUpgradeIndexdb.txz"},
        {"velmhdpack_img.txz", "VelmUpgradeVelmhdpackImg.txz"},
        {"sas_fw_upgrade_tool/tool.bin", "sas_fw_upgrade_tool/tool.bin"},
    };
    for (const auto &[from, to] : stagedName) {
        bool kept = (patchLeft.count(from) && patchLeft.at(from) == patch.at(from)) ||
                    (volumeLeft.count(to) && volumeLeft.at(to) == patch.at(from));
        EXPECT_TRUE(kept) << from << "\n" << r.err << "\n" << log_;
    }

    // The good run stages everything.
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_EQ(progressText(a), "R:0:");
    EXPECT_EQ(bootFiles(), newBootSet()) << log_;
    Files staged = stagedOn(a);
    EXPECT_TRUE(std::regex_match(volumeFile("checksum.velm"),
                                 std::regex(R"(^\d+ \d+ VelmUpgrade\.tar\.gz \d+ \d+\n$)")))
        << volumeFile("checksum.velm");
    staged.erase("checksum.velm");
    Files want;
    for (const auto &[from, to] : stagedName) {
        want[to] = patch.at(from);
    }
    EXPECT_EQ(staged, want) << log_;
}

INSTANTIATE_TEST_SUITE_P(EachMove, KilledAtAMove,
                         ::testing::Values(KilledMove{"Archive", "*' copy VelmUpgrade.tar.gz '*"},
                                           KilledMove{"Packages", "*' copy VelmUpgradePackages '*"},
                                           KilledMove{"Index", "*' copy VelmUpgradeIndexdb.txz '*"},
                                           KilledMove{"ImageArchive", "*' copy VelmUpgradeVelmhdpackImg.txz '*"},
                                           KilledMove{"SasTool", "*' copy sas_fw_upgrade_tool '*"}),
                         [](const ::testing::TestParamInfo<KilledMove> &info) { return std::string(info.param.name); });

// Where anyone may make entries in the volume's root (mode 1777, as a tmpfs
// has it), another user races to make the backup folder's name his own and
// plants links and files in what he made, while the update runs and its
// staging fails, so that boot partition 2 is restored from the backup: the
// partition never receives a byte the user wrote, and no file of root's is
// written through his links.
TEST_F(StagingTest, AnotherUserRacingForTheBackupFolder)
{
    ASSERT_EQ(chmod(a.host(kVolume).c_str(), 01777), 0);
    a.writeFile("/etc/victim", "keep me");
    a.writeFile("/home/user/zImage", "the user's kernel");
    a.writeFile("/home/user/rd.gz", "the user's ramdisk");
    a.writeFile("/home/user/checksum.velm", sandbox::checksumLine("zImage", "the user's kernel") +
                                                 sandbox::checksumLine("rd.gz", "the user's ramdisk"));
    // Links at the other fixed names of the volume's root too.
    for (const char *name : {"VelmUpgrade.tar", "checksum.velm", "velmpr@vious"}) {
        a.symlink("/etc/victim", std::string(kVolume) + "/" + name);
        ASSERT_EQ(lchown(a.host(std::string(kVolume) + "/" + name).c_str(), 1000, 1000), 0);
    }
    a.fakeTool("/usr/bin/xz", "", 2);
    layOutPatch();
    bootBefore_ = bootFiles();
    a.writeFile("/home/user/race", rigScript("backup_racer.sh"), 0755);
    RunResult r = a.run({"/bin/sh", "-c", rigScript("race_backup.sh")}, "/", 120);
    log_ = allLines(r.syslog);
    // The backup refused, or the staging failed and the old images came
    // back: either way nothing of the user's reached the partition.
    EXPECT_TRUE(r.status == 15 || r.status == 26) << r.status << "\n" << log_;
    EXPECT_EQ(bootFiles(), bootBefore_) << log_;
    EXPECT_EQ(a.readFile("/etc/victim"), "keep me");
}

}  // namespace
