// The whole update run end to end in the sandbox appliance: boot partition 2
// and the factory partition are loop disks, the root partition another, the
// data volume a tmpfs; the checksum tool is the stand-in over the POSIX one,
// and the status dump a fake.  The runs use the test build of the program,
// whose waits are short, except the first whole update, which shows the
// shipped program's real waits.
#include "update_rig.h"
#include "patch_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using e2e::kRealCp;

class UpdateRun : public ::testing::Test, public Rig {};

// The first run is the shipped program, which waits in real time whatever
// its environment says (the five-second settle before the verification
// among its waits); the second the test build.
TEST_F(UpdateRun, WholeUpdateStagesTheSystemAndRenewsTheBootImages)
{
    a.install(UPDATER_SHIPPED_BINARY, "/opt/updater");
    for (bool letterS : {false, true}) {
        SCOPED_TRACE(letterS ? "-s" : "no -s");
        if (letterS) {
            a.install(UPDATER_BINARY, "/opt/updater");
            a.remove(std::string(kVolume) + "/VelmUpgrade.tar");
            a.remove(std::string(kVolume) + "/VelmUpgradePackages");
            a.remove(kLogFile);
            a.writeFile(std::string(kPatchDir) + "/packages/App.spk", "app package");
            systemArchive("system archive 7500\n");
        }
        auto start = std::chrono::steady_clock::now();
        RunResult r = letterS ? update({"-s", "-v", kVolume})
                              : update({"-v", kVolume}, {"UPDATER_TEST_WAIT_MS=1"});
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(r.status, 0) << log_;
        if (!letterS) {
            EXPECT_GE(seconds, 5.0) << "the shipped program shortened its waits";
        }
        EXPECT_EQ(progressText(a), progress(letterS ? 'S' : 'R', 0));
        EXPECT_TRUE(endsWith(lastLine(a.readFile(kLogFile)), kDone)) << a.readFile(kLogFile);
        EXPECT_TRUE(hasLine(r.syslog, std::string("Congratulations!!"))) << log_;
        // The new images with exactly their lines; VERSION and the program
        // never stay on the partition.
        EXPECT_EQ(bootFiles(), newBootSet()) << log_;
        // The decompressed archive with its one checksum line, the packages.
        EXPECT_EQ(volumeFile("VelmUpgrade.tar"), "system archive 7500\n");
        EXPECT_TRUE(hasLine({volumeFile("checksum.velm")}, R"(^\d+ 20 VelmUpgrade\.tar \d+ \d+\n$)"))
            << volumeFile("checksum.velm");
        EXPECT_EQ(volumeFile("VelmUpgradePackages/App.spk"), "app package");
        // The recovery patch on the root partition.
        EXPECT_EQ(a.diskReadFile("sata1p1", ".velm/patch/zImage"), kNewImages.at("zImage"));
        EXPECT_NE(a.diskReadFile("sata1p1", ".velm/patch/checksum.velm"), "");
        EXPECT_FALSE(onVolume("velmb@ckup"));
        EXPECT_EQ(a.readKernelEntry("velm_install_flag"), "0");
        EXPECT_TRUE(hasLine(r.syslog, "==== Finish flash update ====")) << log_;
        EXPECT_TRUE(hasLine(r.syslog, "==== Finish updater post-action ====")) << log_;
    }
}

// The program found by PATH: the update directory is the volume's "upd@te".
TEST_F(UpdateRun, ProgramFoundByPathUsesTheVolumesUpdateDirectory)
{
    a.symlink("/opt/updater", "/usr/bin/updater");
    layOutPatch();
    const std::string command = "cd / && updater -v /volume1";
    RunResult r = a.run({"/bin/sh", "-c", command});
    EXPECT_EQ(r.status, 3) << allLines(r.syslog);   // no /volume1/upd@te yet
    EXPECT_TRUE(hasLine(r.syslog, R"(fail to chdir, errno = 2, )")) << allLines(r.syslog);
    EXPECT_EQ(progressText(a), progress('A', -3));

    a.symlink(kPatchDir, std::string(kVolume) + "/upd@te");
    r = a.run({"/bin/sh", "-c", command});
    EXPECT_EQ(r.status, 0) << allLines(r.syslog);
    EXPECT_EQ(volumeFile("VelmUpgrade.tar"), "system archive 7500\n");
}

// Started by a relative path from "/": the update directory is entered
// twice, and the second time from inside it.
TEST_F(UpdateRun, RelativeProgramPath)
{
    layOutPatch();
    RunResult r = a.run({"upd@te/updater", "-v", kVolume}, "/");
    EXPECT_EQ(r.status, 0) << allLines(r.syslog);
    EXPECT_EQ(volumeFile("VelmUpgrade.tar"), "system archive 7500\n");
}

// Each run also finds something at the progress file's name whose lock
// another process holds all along (a reader of root's own file, another
// user's file saying the update went well, a hard link to a root file):
// the name ends as root's own file with the run's real last value.
TEST_F(UpdateRun, VerificationRetries)
{
    enum Held { RootsOwn, UsersFile, HardLink };
    struct Case {
        int failures;
        int status;
        Held held;
    } cases[] = {{1, 0, RootsOwn}, {4, 0, HardLink}, {5, 21, UsersFile}};
    const std::string progressFile = a.host("/tmp/update.progress");
    for (const Case &c : cases) {
        std::string what = std::to_string(c.failures) + " failed verifications";
        SCOPED_TRACE(what);
        a.remove("/tmp/update.progress");
        if (c.held == HardLink) {
            a.writeFile("/etc/rootfile", "R:0:        ");
            ASSERT_EQ(link(a.host("/etc/rootfile").c_str(), progressFile.c_str()), 0);
        } else {
            a.writeFile("/tmp/update.progress", "R:0:        ", c.held == UsersFile ? 0666 : 0644);
            if (c.held == UsersFile) {
                ASSERT_EQ(chown(progressFile.c_str(), 1000, 1000), 0);
            }
        }
        int lock = open(progressFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
        // The checksum tool reports a wrong CRC for the boot partition's
        // files during the first passes.
        a.writeFile("/.sandbox/passes", "");
        a.fakeToolScript("/usr/bin/cksum",
                         "case \"$3\" in /tmp/bootmnt/zImage)\n"
                         "  echo x >> /.sandbox/passes\n"
                         "  if [ $(wc -l < /.sandbox/passes) -le " + std::to_string(c.failures) + " ]; then\n"
                         "    echo \"1 1 $3\"; exit 0; fi ;;\n"
                         "esac\nshift 2\nexec /usr/bin/cksum.posix \"$@\"\n");
        a.remove(std::string(kVolume) + "/VelmUpgrade.tar");
        a.remove(std::string(kVolume) + "/VelmUpgradePackages");
        a.writeFile(std::string(kPatchDir) + "/packages/App.spk", "app package");
        systemArchive("system archive 7500\n");
        Files boot = kOldImages;
        boot["checksum.velm"] = checksumFile(kOldImages);
        RunResult r = update();
        close(lock);
        EXPECT_EQ(sandbox::fileForm(a, "/tmp/update.progress"), sandbox::kRootsOwnFile);
        if (c.held == HardLink) {
            EXPECT_EQ(a.readFile("/etc/rootfile"), "R:0:        ");
        }
        int retries = c.failures;
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(hasLine(r.syslog, "failed to verify images, retry " + std::to_string(i) + "$"), i < retries)
                << i << "\n" << log_;
        }
        if (c.status == 0) {
            EXPECT_EQ(r.status, 0) << log_;
            EXPECT_EQ(progressText(a), progress('R', 0));
            EXPECT_EQ(bootFiles().at("zImage"), kNewImages.at("zImage"));
        } else {
            expectFailed(r, 21, 'P', what);
            expectRolledBack(what);
            EXPECT_FALSE(hasLine(r.syslog, "fail to rollback flash \\(mount\\)")) << log_;
            EXPECT_TRUE(a.exists(std::string(kPatchDir) + "/hda1.tgz"));
        }
    }
}

// Failures of the boot image step that end the run without a rollback:
// code, letter, and what stays behind.
TEST_F(UpdateRun, BootStepFailuresWithoutRollback)
{
    struct Case {
        const char *what;
        std::function<void(UpdateRun &)> arrange;
        int code;
        char letter;
        bool backupStays;   // the backup folder was made and is left (the images restored from it at once)
        const char *volume = kVolume;
    } cases[] = {
        {"mandatory image missing", [](UpdateRun &t) { t.patch_.erase("rd.gz"); }, 19, 'P', false},
        // A volume without a page free: the old images cannot be copied.
        {"backup not made", [](UpdateRun &t) { t.a.volume("/volume2", 4); }, 15, 'P', false, "/volume2"},
        {"image without a checksum line", [](UpdateRun &t) { t.layOutPatch({"grub_cksum.velm"}); }, 16, 'P',
         true},
        {"altered bootloader script",
         [](UpdateRun &t) {
             t.patch_["uboot_do_upd.sh"] = "echo ran > /.sandbox/uboot\n";
             t.layOutPatch();
             t.a.writeFile(std::string(kPatchDir) + "/uboot_do_upd.sh", "echo evil > /.sandbox/uboot\n", 0755);
         },
         19, 'P', false},
        {"altered per-update tool",
         [](UpdateRun &t) {
             t.patch_["updater_manutil"] = "#!/bin/sh\necho ran > /.sandbox/manutil\n";
             t.layOutPatch();
             t.a.writeFile(std::string(kPatchDir) + "/updater_manutil", "#!/bin/sh\necho evil > /.sandbox/manutil\n",
                           0755);
         },
         19, 'A', false},
        // Last: the boot disk goes away between the obsolete archives and
        // the first mount (the bootloader script takes it).
        {"boot partition not mounted",
         [](UpdateRun &t) {
             t.patch_["uboot_do_upd.sh"] = "rm -f /dev/velmboot2\n";
             t.layOutPatch();
         },
         21, 'P', false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UpdateRun &t = *this;
        for (const char *name : {"checksum.velm", "rd.gz", "uboot_do_upd.sh", "updater_manutil"}) {
            a.remove(std::string(kPatchDir) + "/" + name);
        }
        patch_ = kNewImages;
        patch_["VERSION"] = version_;
        a.remove(std::string(kVolume) + "/velmb@ckup");
        c.arrange(t);
        RunResult r = update({"-v", c.volume});
        expectFailed(r, c.code, c.letter, c.what);
        EXPECT_EQ(bootFiles(), bootBefore_) << c.what << "\n" << log_;
        EXPECT_FALSE(onVolume("VelmUpgrade.tar")) << c.what;
        EXPECT_TRUE(a.exists(std::string(kPatchDir) + "/hda1.tgz")) << c.what;
        if (c.backupStays) {
            EXPECT_EQ(a.readFile(std::string(kVolume) + "/velmb@ckup/zImage"), kOldImages.at("zImage")) << c.what;
        }
        EXPECT_FALSE(a.exists("/.sandbox/uboot")) << c.what;
        EXPECT_FALSE(a.exists("/.sandbox/manutil")) << c.what;
        EXPECT_EQ(hasLine(r.syslog, "Restoring \\["), c.backupStays) << c.what << ": " << log_;
        EXPECT_FALSE(hasLine(r.syslog, "fail to rollback")) << c.what;
    }
}

// A small update checks only that the patch is for this model.
TEST_F(UpdateRun, SmallUpdateOfAnotherModel)
{
    patch_["VERSION"] = "unique=\"orx_x86_64_other\"\nbuildnumber=\"7500\"\n";
    layOutPatch();
    RunResult r = update({"-r", kVolume});
    expectFailed(r, 12, 'A', "another model");
    EXPECT_TRUE(hasLine(r.syslog, "fail to analyze smallupdate Unique$")) << log_;
    EXPECT_EQ(bootFiles(), bootBefore_);
}

// The patch's own programs run when their lines vouch for them; a script
// that exits with 1 does not stop the update.
TEST_F(UpdateRun, PatchProgramsRunWhenVouchedFor)
{
    patch_["updater_manutil"] = "#!/bin/sh\necho \"$@\" > /.sandbox/manutil\n";
    patch_["uboot_do_upd.sh"] = "echo \"$# $(pwd)\" > /.sandbox/uboot\nexit 1\n";
    layOutPatch();
    a.writeFile(std::string(kPatchDir) + "/updater_manutil", patch_["updater_manutil"], 0755);
    RunResult r = update();
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_EQ(a.readFile("/.sandbox/manutil"), "/upd@te /volume1\n");
    EXPECT_EQ(a.readFile("/.sandbox/uboot"), "0 /upd@te\n");
}

// The patch's checksum file with a line longer than any checksum line
// before the tool's own line, or with a tail of 8 GB without a line end:
// with the memory the run may take bounded, the file is a read error, named
// as such, and the tool does not run.
TEST_F(UpdateRun, ChecksumFileBeyondItsLinesIsAReadError)
{
    patch_["updater_manutil"] = "#!/bin/sh\necho ran > /.sandbox/manutil\n";
    const std::string checksum = std::string(kPatchDir) + "/checksum.velm";
    struct Case {
        const char *what;
        std::function<void()> spoil;
    } cases[] = {
        {"2 MiB line", [&] { a.writeFile(checksum, std::string(2 << 20, 'x') + "\n" + a.readFile(checksum)); }},
        {"8 GB tail", [&] { ASSERT_EQ(truncate(a.host(checksum).c_str(), 8LL << 30), 0); }},
    };
#if defined(__SANITIZE_ADDRESS__)
#define RUN_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RUN_TEST_UNDER_ASAN 1
#endif
#endif
#if defined(RUN_TEST_UNDER_ASAN)
    const std::string limit;   // the sanitizers' shadow memory takes no address-space limit (GCC and clang tell it apart)
#else
    const std::string limit = "ulimit -v 262144; ";
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        layOutPatch();
        c.spoil();
        bootBefore_ = bootFiles();
        RunResult r = a.run({"/bin/sh", "-c", limit + "exec /usr/bin/env UPDATER_TEST_WAIT_MS=1 /upd@te/updater -v " +
                                                  kVolume});
        log_ = allLines(r.syslog);
        expectFailed(r, 19, 'A', c.what);
        EXPECT_TRUE(hasLine(r.syslog, R"(^updater_factory\.cpp:\d+ cannot read /upd@te/checksum\.velm for )"
                                      R"(updater_manutil \[0x0100 cksum_lines_find\.cpp:\d+\]$)"))
            << log_;
        EXPECT_FALSE(a.exists("/.sandbox/manutil"));
        EXPECT_EQ(bootFiles(), bootBefore_);
    }
}

// No boot partition at all: the obsolete archives cannot be looked at.
TEST_F(UpdateRun, MissingBootDiskFailsBeforeTheFlashStage)
{
    a.remove("/dev/velmboot2");
    RunResult r = update();
    expectFailed(r, 21, 'A', "no boot partition");
}

// Late failures roll boot partition 2 back, remove what was staged and the
// backup folder.
class LateFailure : public UpdateRun {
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

// On a single-head system a failed migration backup is only logged.
TEST_F(UpdateRun, MigrationBackupFailureIsOnlyLoggedOnASingleHead)
{
    a.remove("/dev/sata1p1");
    RunResult r = update();
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_TRUE(hasLine(r.syslog, "fail to mount root partition at /tmpRoot")) << log_;
}

// A rollback that cannot mount the boot partition keeps the backup folder,
// the only copy of the old images.
class RollbackWithoutBootDisk : public UpdateRun {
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
    a.fakeToolScript("/usr/bin/xz", "rm -f /dev/velmboot2\nexit 1\n");
    expectBackupKept(26, 'C', "staging fails");
}

// ... or while the images are installed: the re-mount before the
// verification fails and the run rolls back as after a fifth failure.
TEST_F(RollbackWithoutBootDisk, AfterAFailedRemount)
{
    a.fakeToolScript(kDump, "rm -f /dev/velmboot2\n");
    expectBackupKept(21, 'P', "re-mount fails");
}

// ---- the restore, the backup as a journal, mounts and names of others ----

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
// The marker of a finished backup of a whole update on build 7400: every
// row the patch renews.
constexpr char kFullMarker[] = "7400\nzImage\nrd.gz\ngrub_cksum.velm\nhda1.tgz\nupdater\nVERSION\nchecksum.velm\n";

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
            // The restore copies each file out of the backup folder, where
            // it runs, onto its own name on the partition.
            t.a.fakeToolScript("/usr/bin/cp", "case \"$4\" in /tmp/bootmnt/*) exit 1 ;; esac\n"
                                              "exec " + std::string(kRealCp) + " \"$@\"\n");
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

// The partitions are mounted only under the install lock: a mount that the
// run finds on boot partition 2's mount point a holder that died left.
TEST_F(UpdateRun, MountThatADeadHolderLeftIsUnmounted)
{
    layOutPatch();
    RunResult r = updateAfter("mkdir -p /tmp/bootmnt && mount -t ext2 /dev/velmboot2 /tmp/bootmnt");
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_EQ(r.out, "mounted=0\n");
    EXPECT_TRUE(hasLine(r.syslog, "/tmp/bootmnt is still mounted by a holder of the install lock that died: "
                                  "unmounting it$"))
        << log_;
    EXPECT_EQ(bootFiles(), newBootSet()) << log_;
}

// Names that another user can take before root does: boot partition 2's
// mount point, and the install lock's semaphore key (a set made in the run's
// own IPC namespace and held at 0 for ever).  The run moves or replaces
// them and completes.
TEST(UpdateRunAgainstOtherUsers, APlantedMountPointOrLockSetStopsNoUpdate)
{
    struct Case {
        const char *what;
        bool semaphore;
        const char *line;
    } cases[] = {
        {"mount point", false, "foreign entry at /tmp/bootmnt moved aside to /tmp/\\.foreign-bootmnt\\.[0-9a-f]{16}$"},
        {"semaphore set", true,
         "at the install lock key 0x9335808 was made by uid 1000 \\(owner uid 1000\\), not root: removed, root's own"
         " made$"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig t;
        t.layOutPatch();
        if (!c.semaphore) {
            t.a.makeDir("/tmp/bootmnt", 0777);
            t.a.writeFile("/tmp/bootmnt/mine", "the user's file");
            for (const char *path : {"/tmp/bootmnt", "/tmp/bootmnt/mine"}) {
                ASSERT_EQ(chown(t.a.host(path).c_str(), 1000, 1000), 0);
            }
        }
        const bool semaphore = c.semaphore;
        RunResult r = t.a.runFunction([semaphore] {
            if (semaphore) {
                pid_t pid = fork();
                if (pid == 0) {
                    if (setresgid(1000, 1000, 1000) != 0 || setresuid(1000, 1000, 1000) != 0) {
                        _exit(1);
                    }
                    int id = semget(0x09335808, 1, IPC_CREAT | IPC_EXCL | 0666);
                    _exit(id >= 0 && semctl(id, 0, SETVAL, 0) == 0 ? 0 : 1);
                }
                int status = 0;
                if (waitpid(pid, &status, 0) != pid || status != 0) {
                    return 99;
                }
            }
            execl("/usr/bin/env", "env", "UPDATER_TEST_WAIT_MS=1", "/upd@te/updater", "-v", "/volume1",
                  static_cast<char *>(nullptr));
            return 127;
        });
        const std::string log = allLines(r.syslog);
        EXPECT_EQ(r.status, 0) << log;
        EXPECT_TRUE(hasLine(r.syslog, c.line)) << log;
        EXPECT_EQ(t.bootFiles(), newBootSet()) << log;
        if (!c.semaphore) {
            // The user's directory is kept as it was, under another name.
            std::vector<std::string> moved;
            if (DIR *d = opendir(t.a.host("/tmp").c_str())) {
                while (dirent *e = readdir(d)) {
                    if (std::string(e->d_name).starts_with(".foreign-bootmnt.")) {
                        moved.push_back(e->d_name);
                    }
                }
                closedir(d);
            }
            ASSERT_EQ(moved.size(), 1u);
            EXPECT_EQ(t.a.readFile("/tmp/" + moved[0] + "/mine"), "the user's file");
        }
    }
}

// What the progress file held each time the status dump ran (twice per
// install), and the tool's own record of a stage.
std::vector<std::string> seenProgress(const Appliance &a)
{
    std::vector<std::string> out;
    std::string text = a.readFile("/.sandbox/progress");
    for (size_t i = 0; i < text.size();) {
        size_t j = text.find('\n', i);
        out.push_back(text.substr(i, j - i));
        i = j == std::string::npos ? text.size() : j + 1;
    }
    return out;
}

constexpr char kRecordProgress[] = "tr -d ' ' < /tmp/update.progress >> /.sandbox/progress; echo >> /.sandbox/progress\n";

TEST_F(UpdateRun, InstallSeesItsProgressValues)
{
    a.fakeToolScript(kDump, kRecordProgress);
    // The first verification fails: the second install follows P 60.
    a.writeFile("/.sandbox/passes", "");
    a.fakeToolScript("/usr/bin/cksum", "case \"$3\" in /tmp/bootmnt/zImage)\n"
                                       "  echo x >> /.sandbox/passes\n"
                                       "  [ $(wc -l < /.sandbox/passes) -le 1 ] && { echo \"1 1 $3\"; exit 0; } ;;\n"
                                       "esac\nshift 2\nexec /usr/bin/cksum.posix \"$@\"\n");
    RunResult r = update();
    ASSERT_EQ(r.status, 0) << log_;
    EXPECT_EQ(seenProgress(a), (std::vector<std::string>{"P:40:", "P:40:", "P:60:", "P:60:"}));
}

// A group update: no analysis, no backup, no restore; its first failed
// verification ends it and leaves the new images.
TEST_F(UpdateRun, GroupUpdate)
{
    a.fakeToolScript(kDump, "ls /volume1 >> /.sandbox/volume\n");
    RunResult r = update({"-g", "-v", kVolume});
    ASSERT_EQ(r.status, 0) << log_;
    EXPECT_EQ(progressText(a), "R:0:");
    EXPECT_EQ(a.readFile("/.sandbox/volume").find("velmb@ckup"), std::string::npos);
    EXPECT_FALSE(hasLine(r.syslog, "orgBuildNumber")) << log_;   // not analysed
    EXPECT_FALSE(onVolume("VelmUpgrade.tar"));                    // nothing staged
    EXPECT_EQ(bootFiles().at("zImage"), kNewImages.at("zImage"));

    // Now the verification fails once.
    a.fakeToolScript("/usr/bin/cksum", "case \"$3\" in /tmp/bootmnt/*) echo \"1 1 $3\"; exit 0 ;; esac\n"
                                       "shift 2\nexec /usr/bin/cksum.posix \"$@\"\n");
    patch_["zImage"] = "kernel 7501 image data";
    layOutPatch();
    r = update({"-g", "-v", kVolume});
    expectFailed(r, 21, 'P', "group verification");
    EXPECT_TRUE(hasLine(r.syslog, "failed to verify images, retry 0$")) << log_;
    EXPECT_FALSE(hasLine(r.syslog, "retry 1$")) << log_;
    EXPECT_FALSE(hasLine(r.syslog, "Restoring")) << log_;
    EXPECT_EQ(bootFiles().at("zImage"), "kernel 7501 image data");
}

TEST_F(UpdateRun, GroupUpdateRenewsTheFactoryPartitionWhenAsked)
{
    patch_[".update_velmboot1"] = "yes";
    patch_["grub.conf"] = "grub 7500";
    layOutPatch();
    RunResult r = update({"-g", "-v", kVolume});
    ASSERT_EQ(r.status, 0) << log_;
    EXPECT_EQ(a.diskReadFile("velmboot1", "rd.gz"), kNewImages.at("rd.gz"));
    EXPECT_EQ(a.diskReadFile("velmboot1", "zImage"), kNewImages.at("zImage"));
    EXPECT_EQ(a.diskReadFile("velmboot1", "EFI/boot/grub.conf"), "grub 7500");

    // Without "grub.conf" every one of the five tries fails.
    a.remove(std::string(kPatchDir) + "/grub.conf");
    r = update({"-g", "-v", kVolume});
    expectFailed(r, 21, 'P', "special factory update");
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(hasLine(r.syslog, "failed to specially update factory partition, retry " + std::to_string(i)))
            << log_;
    }
    EXPECT_TRUE(hasLine(r.syslog, "Failed to update grub.conf on velmboot1")) << log_;
    EXPECT_TRUE(hasLine(r.syslog, "fail to specially upgrade factory partition")) << log_;
    EXPECT_FALSE(hasLine(r.syslog, "Restoring")) << log_;
}

// A small update installs once, never verifies, leaves the partition's
// checksum file alone and brings the SAS tool instead of the archive.
TEST_F(UpdateRun, SmallUpdate)
{
    for (bool migration : {false, true}) {
        SCOPED_TRACE(migration ? "-i" : "no -i");
        a.fakeToolScript(kDump, kRecordProgress);
        a.remove("/.sandbox/progress");
        patch_["sas_fw_upgrade_tool/tool.bin"] = "sas tool 7500";
        layOutPatch();
        a.writeFile(std::string(kVolume) + "/sas_fw_upgrade_tool/old.bin", "old sas tool");
        std::vector<std::string> options{"-r", kVolume};
        if (migration) {
            options.push_back("-i");
        }
        std::string checksumBefore = a.diskReadFile("velmboot2", "checksum.velm");
        RunResult r = update(options);
        ASSERT_EQ(r.status, 0) << log_;
        EXPECT_EQ(progressText(a), "R:0:");
        EXPECT_EQ(seenProgress(a), (std::vector<std::string>{"P:40:", "P:40:"}));
        EXPECT_FALSE(hasLine(r.syslog, "verify")) << log_;
        EXPECT_EQ(a.diskReadFile("velmboot2", "zImage"), kNewImages.at("zImage"));
        EXPECT_EQ(a.diskReadFile("velmboot2", "checksum.velm"), checksumBefore);
        EXPECT_FALSE(onVolume("VelmUpgrade.tar"));
        EXPECT_TRUE(a.exists(std::string(kPatchDir) + "/hda1.tgz"));
        EXPECT_EQ(volumeFile("sas_fw_upgrade_tool/tool.bin"), "sas tool 7500");
        EXPECT_FALSE(onVolume("sas_fw_upgrade_tool/old.bin"));
        EXPECT_FALSE(onVolume("sas_fw_upgrade_tool/sas_fw_upgrade_tool"));
        EXPECT_EQ(a.diskReadFile("sata1p1", ".velm/patch/zImage"), migration ? kNewImages.at("zImage") : "")
            << log_;
        EXPECT_FALSE(onVolume("velmb@ckup"));
    }
}

// "noflashupdate": no boot step and, after a failed staging, no rollback.
TEST_F(UpdateRun, NoFlashUpdateWithAFailingStaging)
{
    patch_["noflashupdate"] = "skip";
    layOutPatch();
    a.fakeToolScript("/usr/bin/xz", "cat /tmp/update.progress > /.sandbox/progress\nexit 1\n");
    RunResult r = update();
    expectFailed(r, 26, 'C', "noflashupdate");
    EXPECT_EQ(a.readFile("/.sandbox/progress"), "C:0:      ");   // no A or P value before
    EXPECT_TRUE(hasLine(r.syslog, "==== Skip flash update ====")) << log_;
    EXPECT_FALSE(hasLine(r.syslog, "Start flash update")) << log_;
    EXPECT_FALSE(hasLine(r.syslog, "Restoring|fail to rollback")) << log_;
    EXPECT_EQ(bootFiles(), bootBefore_);
    EXPECT_TRUE(a.exists(std::string(kPatchDir) + "/hda1.tgz"));
}

// Old releases get their database dumped before the reboot; the script
// reaches the shell as text, and a file left under its old name in /tmp is
// removed without ever being run.
TEST_F(UpdateRun, DatabaseDumpOnOldReleases)
{
    struct Case {
        const char *build;
        bool dumped;
        int scriptStatus;   // the service script's exit status, the dump's too
    } cases[] = {{"5873", true, 0}, {"5874", false, 0}, {"3000", true, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.build);
        a.systemVersion({{"buildnumber", c.build}});
        a.fakeTool("/usr/velm/etc.defaults/rc.sysv/pgsql.sh", "", c.scriptStatus);
        a.fakeTool("/usr/bin/pg_dumpall");
        a.makeDir("/volume1/@database/pgsql");
        a.symlink("/volume1/@database/pgsql", "/var/services/pgsql");
        a.writeFile("/tmp/.@DDPGDUMP.sh", "touch /.sandbox/planted-ran\n", 0777);
        // The call logs outlive the fakes: only this run's calls count.
        auto newCalls = [&](const char *tool, size_t before) {
            std::vector<std::string> calls = a.toolCalls(tool);
            return std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end());
        };
        size_t scriptBefore = a.toolCalls("/usr/velm/etc.defaults/rc.sysv/pgsql.sh").size();
        size_t dumpBefore = a.toolCalls("/usr/bin/pg_dumpall").size();
        // A small update: the build is not compared.
        RunResult r = update({"-r", kVolume});
        ASSERT_EQ(r.status, 0) << log_;
        EXPECT_FALSE(a.exists("/tmp/.@DDPGDUMP.sh"));
        EXPECT_FALSE(a.exists("/.sandbox/planted-ran"));
        const std::vector<std::string> none, startStop{"start", "stop"};
        EXPECT_EQ(newCalls("/usr/velm/etc.defaults/rc.sysv/pgsql.sh", scriptBefore), c.dumped ? startStop : none);
        EXPECT_EQ(newCalls("/usr/bin/pg_dumpall", dumpBefore),
                  c.dumped ? std::vector<std::string>{"-U postgres --disable-triggers -f "
                                                      "/volume1/@database/pgsql/pgsql-32bit.sql"}
                           : std::vector<std::string>{});
        // A failed dump is logged and the update stands.
        EXPECT_EQ(hasLine(r.syslog, R"(failed to dump database\[0x[0-9A-F]{4} )"), c.scriptStatus != 0) << log_;
        EXPECT_EQ(hasLine(r.syslog, "Failed to dump pgsql database\\.$"), c.scriptStatus != 0) << log_;
        a.remove("/var/services/pgsql");
        a.remove("/usr/bin/pg_dumpall");
        a.remove("/usr/velm/etc.defaults/rc.sysv/pgsql.sh");
    }
}

// A FIFO, a directory or a device where the patch has a boot image or its
// system archive: the run fails before boot partition 2 is first mounted
// (the mount point is never even made), and nothing waits on it.
TEST_F(UpdateRun, PatchFileThatIsNotARegularFileFailsBeforeTheMount)
{
    layOutPatch();
    Files before = bootFiles();
    const std::string program = std::string(kPatchDir) + "/updater";
    for (const char *name : {"zImage", "rd.gz", "vender", "grub_cksum.velm", "model.dtb", "model_r1.dtb", "hda1.tgz"}) {
        const std::string path = std::string(kPatchDir) + "/" + name;
        const bool carried = a.exists(path);
        const std::string content = a.readFile(path);
        for (const char *kind : {"FIFO", "directory", "device"}) {
            std::string what = std::string(name) + " as a " + kind;
            SCOPED_TRACE(what);
            a.remove(path);
            const std::string host = a.host(path);
            if (std::string(kind) == "FIFO") {
                ASSERT_EQ(mkfifo(host.c_str(), 0644), 0);
            } else if (std::string(kind) == "directory") {
                a.makeDir(path);
            } else {
                ASSERT_EQ(mknod(host.c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
            }
            RunResult r = a.run({program, "-v", kVolume}, "/", 20);
            log_ = allLines(r.syslog);
            EXPECT_FALSE(r.timedOut);
            expectFailed(r, 19, 'A', what);
            EXPECT_TRUE(hasLine(r.syslog, "^updater_run\\.cpp:\\d+ " + path + " is not a regular file$")) << log_;
            EXPECT_FALSE(a.exists("/tmp/bootmnt")) << log_;
            EXPECT_EQ(bootFiles(), before);
            a.remove(path);
            if (carried) {
                a.writeFile(path, content);
            }
        }
    }
}

// A second update before the reboot, with a newer patch: the volume then
// holds only its packages, never the first run's with the new ones inside.
TEST_F(UpdateRun, SecondUpdateReplacesTheStagedPackages)
{
    RunResult r = update();
    ASSERT_EQ(r.status, 0) << log_;
    ASSERT_EQ(volumeFile("VelmUpgradePackages/App.spk"), "app package");

    version_ = std::regex_replace(version_, std::regex("7500"), "7501");
    patch_["VERSION"] = version_;
    patch_["zImage"] = "kernel 7501 image data";
    a.writeFile(std::string(kPatchDir) + "/packages/Newer.spk", "newer package");
    systemArchive("system archive 7501\n");
    layOutPatch();
    r = update();
    ASSERT_EQ(r.status, 0) << log_;
    RunResult ls = a.run({"/usr/bin/find", std::string(kVolume) + "/VelmUpgradePackages"});
    EXPECT_EQ(ls.out, "/volume1/VelmUpgradePackages\n/volume1/VelmUpgradePackages/Newer.spk\n");
    EXPECT_EQ(volumeFile("VelmUpgrade.tar"), "system archive 7501\n");
    EXPECT_EQ(bootFiles().at("zImage"), "kernel 7501 image data");
}

// ---- fault injection ----
// Every outside program the run starts goes through a wrapper that counts
// the calls and fails the chosen one (exit status 1, or killed by a
// signal, or, for a copy onto boot partition 2, that partition full when
// the copy begins); the real program runs otherwise.
constexpr char kFaultDir[] = "/usr/libexec/fault";
const std::vector<std::string> kWrapped = {"cp", "rm", "mkdir", "mv", "mount", "umount", "xz", "sync", "cksum"};

// How a run ends: its exit code and the stage letter of its last progress.
struct RunEnd {
    int code;
    char letter;
};
constexpr RunEnd kCompletes = {0, 'R'};
// The failures of the update run's steps.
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
        for (const std::string &name : kWrapped) {
            if (name == "cksum") {
                wrap("/usr/bin/cksum", name, "shift 2; exec /usr/bin/cksum.posix \"$@\"");
                continue;
            }
            a.install("/usr/bin/" + name, std::string(kFaultDir) + "/" + name);
            wrap("/usr/bin/" + name, name, "exec " + std::string(kFaultDir) + "/" + name + " \"$@\"");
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
        for (size_t i = 0; i < r.out.size();) {
            size_t j = r.out.find('\n', i);
            std::string path = r.out.substr(i, j - i);
            files[path] = a.readFile(path);
            i = j == std::string::npos ? r.out.size() : j + 1;
        }
        return files;
    }

    Files diskFiles(const std::string &disk) { return a.diskFiles(disk); }

    std::vector<std::string> calls() const
    {
        std::vector<std::string> out;
        std::string text = a.readFile("/.sandbox/fault.calls");
        for (size_t i = 0; i < text.size();) {
            size_t j = text.find('\n', i);
            out.push_back(text.substr(i, j - i));
            i = j == std::string::npos ? text.size() : j + 1;
        }
        return out;
    }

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

std::vector<std::string> goodRunCalls()
{
    FaultRig rig(0, "status");
    RunResult r = rig.update();
    EXPECT_EQ(r.status, 0) << rig.log_;
    rig.expectSound(r, "good run", kCompletes);
    return rig.calls();
}

// The outside calls of a good run, in order (the program and its
// arguments), and how the run ends when the call exits with 1 and when it
// is killed by a signal: the fault rows fail one each.  A call whose failure
// the run only logs or retries leaves the run to complete: the status dumps
// and sync (only a program that cannot be run counts), one verification
// (the next pass installs again) and the recovery patch copy (logged on a
// single-head system).  The packages are the program's own copy.
struct TabledCall {
    const char *call;
    RunEnd failed, killed;
};

const std::vector<TabledCall> kGoodRunCalls = {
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
    {"xz -cd /upd@te/hda1.tgz", kStagingFails, kStagingFails},
    {"cksum -o 3 VelmUpgrade.tar", kStagingFails, kStagingFails},
};

TEST(UpdateRunFaults, GoodRunMakesTheTabledCalls)
{
    std::vector<std::string> calls = goodRunCalls();
    for (std::string &c : calls) {
        c.erase(0, c.find(' ') + 1);
    }
    std::vector<std::string> tabled;
    for (const TabledCall &t : kGoodRunCalls) {
        tabled.push_back(t.call);
    }
    EXPECT_EQ(calls, tabled);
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
