// Failed update runs end to end in the sandbox appliance: the rollback of
// boot partition 2 after a late failure, a rollback that cannot mount the
// partition, the restore where the old and the new images do not fit
// together, and the backup as a journal for the run after one that was
// killed.
#include "update_run_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using e2e::kRealCp;

// Late failures roll boot partition 2 back, remove what was staged and the
// backup folder.
class LateFailure : public UpdateRunTest {
protected:
    void expectRollback(int code, char letter, const std::string &what)
    {
        RunResult r = update();
        expectFailed(r, code, letter, what);
        expectRolledBack(what);
        EXPECT_TRUE(hasLine(r.syslog, "Restoring \\[zImage\\]")) << log_;
        // The program, VERSION and the system archive are renewed rows that
        // the install removes: a rollback finds them absent, which is no
        // failure.
        EXPECT_FALSE(hasLine(r.syslog, "Restore \\[.*\\] fail|fail to rollback flash|could not be restored")) << log_;
        EXPECT_TRUE(a.exists(std::string(kPatchDir) + "/hda1.tgz"));
    }
};

TEST_F(LateFailure, StagingFails)
{
    a.writeFile(std::string(kPatchDir) + "/hda1.tgz", "not xz data at all");
    expectRollback(26, 'C', "staging fails");
}

TEST_F(LateFailure, BiosStepFails)
{
    flashKit("#!/bin/sh\nexit 1\n");
    expectRollback(21, 'P', "BIOS step fails");
    EXPECT_FALSE(onVolume("VelmUpgrade.tar"));
}

// On build 7135 a failed run, here after its rollback, also takes
// "orx-upgrade" out of the package services' custom lists.
TEST_F(LateFailure, OnBuild7135TheResetFollowsTheRollback)
{
    // A small update: the build of the system is not compared.
    a.systemVersion({{"buildnumber", "7135"}});
    a.writeFile("/usr/velm/etc/velmservice.d/pkga.cfg",
                "{ \"auto_start\": \"yes\", \"init_job_map\": { \"upstart\": [ \"j\" ] }, \"is_package\": \"yes\" }");
    a.writeFile("/run/velmservice/service/pkga.cfg", "{ \"custom\": [ \"orx-upgrade\", \"keep\" ] }");
    flashKit("#!/bin/sh\nexit 1\n");
    RunResult r = update({"-r", kVolume});
    expectFailed(r, 21, 'P', "7135");
    EXPECT_EQ(bootFiles(), bootBefore_) << log_;
    EXPECT_TRUE(hasLine(r.syslog, "Restoring \\[zImage\\]")) << log_;
    EXPECT_TRUE(hasLine(r.syslog, "Start reset reason for v\\.7135 $")) << log_;
    std::string cfg = a.readFile("/run/velmservice/service/pkga.cfg");
    EXPECT_EQ(cfg.find("orx-upgrade"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("keep"), std::string::npos) << cfg;
}

TEST_F(LateFailure, MigrationBackupFailsOnADualHeadSystem)
{
    a.systemInfo({{"support_dual_head", "yes"}});
    a.remove("/dev/sata1p1");
    expectRollback(61, 'C', "migration backup fails on a dual-head system");
}

// A rollback that cannot mount the boot partition keeps the backup folder,
// the only copy of the old images.
class RollbackWithoutBootDisk : public UpdateRunTest {
protected:
    void expectBackupKept(int code, char letter, const std::string &what)
    {
        RunResult r = update();
        expectFailed(r, code, letter, what);
        EXPECT_TRUE(hasLine(r.syslog, "fail to rollback flash \\(mount\\)")) << log_;
        EXPECT_EQ(volumeFile("velmb@ckup/zImage"), kOldImages.at("zImage"));
        EXPECT_EQ(volumeFile("velmb@ckup/rd.gz"), kOldImages.at("rd.gz"));
        EXPECT_FALSE(onVolume("VelmUpgrade.tar"));
    }
};

// The boot disk goes away while the archive is decompressed.
TEST_F(RollbackWithoutBootDisk, AfterAFailedStaging)
{
    a.fakeToolScript("/usr/bin/xz", "rm -f /dev/velmboot2; exit 1");
    expectBackupKept(26, 'C', "staging fails");
}

// ... or while the images are installed: the re-mount before the
// verification fails and the run rolls back as after a fifth failure.
TEST_F(RollbackWithoutBootDisk, AfterAFailedRemount)
{
    a.fakeToolScript(kDump, "rm -f /dev/velmboot2\n");
    expectBackupKept(21, 'P', "re-mount fails");
}

std::string bigImage(const std::string &tag, size_t kb)
{
    std::string s;
    while (s.size() < kb * 1024) {
        s += tag + " " + std::to_string(s.size()) + "\n";
    }
    s.resize(kb * 1024);
    return s;
}

// Old images that fill most of a 4 MB boot partition: the old and the new
// ones never fit on it together.  Made when first asked for: every test
// process of this file would otherwise build them at its start.
const Files &oldBigImages()
{
    static const Files images = {
        {"zImage", bigImage("kernel 7400", 1700)},
        {"rd.gz", bigImage("ramdisk 7400", 1700)},
        {"grub_cksum.velm", "grub checksum 7400"},
    };
    return images;
}

constexpr char kFakeXzFails[] = "/usr/bin/xz";

// A restore first removes what the failed run wrote, so the old images fit
// again; one that cannot put them back keeps the backup folder, which the
// next run restores from.
TEST(BootRestore, OldImagesComeBackWhereOldAndNewDoNotFitTogether)
{
    struct Case {
        const char *what;
        size_t ramdiskKB;       // the new rd.gz (the new kernel is 100 KB)
        bool stagingFails;      // xz exits 2
        bool restoreCopyFails;  // cp fails every copy out of the backup folder
        int code;
        char letter;
    } cases[] = {
        {"install fails on space", 5000, false, false, 16, 'P'},
        {"staging fails after a verified install", 3000, true, false, 26, 'C'},
        {"the restore's copy fails", 3000, true, true, 26, 'C'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig t(oldBigImages(), 4096);
        t.patch_["zImage"] = bigImage("kernel 7500", 100);
        t.patch_["rd.gz"] = bigImage("ramdisk 7500", c.ramdiskKB);
        t.layOutPatch();
        if (c.stagingFails) {
            t.a.fakeTool(kFakeXzFails, "", 2);
        }
        if (c.restoreCopyFails) {
            t.a.install("/usr/bin/cp", kRealCp);
            t.a.fakeToolScript("/usr/bin/cp", rigScript("cp_fails_onto_boot.sh", {{"real_cp", kRealCp}}));
        }
        RunResult r = t.update();
        t.expectFailed(r, c.code, c.letter, c.what);
        EXPECT_FALSE(t.onVolume("VelmUpgrade.tar"));
        if (!c.restoreCopyFails) {
            EXPECT_EQ(digests(t.bootFiles()), digests(t.bootBefore_)) << t.log_;
            EXPECT_FALSE(hasLine(r.syslog, "could not be restored|Restore \\[.*\\] fail")) << t.log_;
            continue;
        }
        EXPECT_TRUE(hasLine(r.syslog, "^updater_run\\.cpp:\\d+ Boot partition 2 could not be restored: its old images "
                                      "stay in /volume1/velmb@ckup$"))
            << t.log_;
        t.expectBackupKept(oldBigImages(), c.what);
        // The next run, with a cp that works, restores from the folder
        // before it writes anything; its own rollback then brings back the
        // partition as it was before the first run.
        const Files original = t.bootBefore_;
        t.a.install("/usr/bin/cp", "/usr/bin/cp");
        r = t.update();
        t.expectFailed(r, 26, 'C', "rerun");
        EXPECT_TRUE(hasLine(r.syslog, "restoring boot partition 2 from it$")) << t.log_;
        EXPECT_EQ(digests(t.bootFiles()), digests(original)) << t.log_;
        EXPECT_FALSE(t.onVolume("velmb@ckup"));
    }
}

// A run killed while it wrote rd.gz left the new kernel, a piece of the new
// ramdisk beside the old checksum file, and its finished backup.  The next
// run puts the old images back from that backup first.
TEST(BootJournal, RunAfterOneKilledMidInstallRepairsFromTheKeptBackup)
{
    struct Case {
        const char *what;
        bool stagingFails;
        bool badBackup;   // the kept kernel no longer matches its line
        int code;
        char letter;
    } cases[] = {
        {"the rerun completes", false, false, 0, 'R'},
        {"the rerun's staging fails", true, false, 26, 'C'},
        {"the kept backup does not verify", false, true, 15, 'A'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig t;
        t.layOutPatch();
        const Files original = t.bootFiles();
        RunResult dead = t.a.run({"/bin/sh", "-c",
                                  "mkdir -p /tmp/m && mount /dev/velmboot2 /tmp/m && cp /upd@te/zImage /tmp/m/ &&"
                                  " head -c 9 /upd@te/rd.gz > /tmp/m/rd.gz && umount /tmp/m"});
        ASSERT_EQ(dead.status, 0) << dead.err;
        Files kept = original;
        if (c.badBackup) {
            kept["zImage"][3] ^= 1;
        }
        for (const auto &[name, content] : kept) {
            t.a.writeFile(std::string(kVolume) + "/velmb@ckup/" + name, content);
        }
        t.a.writeFile(std::string(kVolume) + "/velmb@ckup/backup.complete", kFullMarker);
        t.recordRunOn(kVolume);
        if (c.stagingFails) {
            t.a.fakeTool(kFakeXzFails, "", 2);
        }
        RunResult r = t.update();
        EXPECT_TRUE(hasLine(r.syslog, "/volume1/velmb@ckup holds the backup of an update that did not finish: "
                                      "restoring boot partition 2 from it$"))
            << t.log_;
        if (c.code == 0) {
            EXPECT_EQ(r.status, 0) << t.log_;
            EXPECT_EQ(t.bootFiles(), newBootSet()) << t.log_;
            EXPECT_FALSE(t.onVolume("velmb@ckup"));
            continue;
        }
        t.expectFailed(r, c.code, c.letter, c.what);
        if (!c.badBackup) {
            EXPECT_EQ(t.bootFiles(), original) << t.log_;
            EXPECT_FALSE(t.onVolume("velmb@ckup"));
            continue;
        }
        EXPECT_TRUE(hasLine(r.syslog, "Boot partition 2 could not be restored from /volume1/velmb@ckup, the backup of "
                                      "an update that did not finish: it stays there"))
            << t.log_;
        t.expectBackupKept(kept, c.what, kFullMarker);
    }
}

}  // namespace
