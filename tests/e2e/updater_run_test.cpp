// The whole update run end to end in the sandbox appliance: boot partition 2
// and the factory partition are loop disks, the root partition another, the
// data volume a tmpfs; the checksum tool is the stand-in over the POSIX one,
// and the status dump a fake.  The runs use the test build of the program,
// whose waits are short, except the first whole update, which shows the
// shipped program's real waits.
#include "update_run_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// The first run is the shipped program, which waits in real time whatever
// its environment says (the five-second settle before the verification
// among its waits); the second the test build.
TEST_F(UpdateRunTest, WholeUpdateStagesTheSystemAndRenewsTheBootImages)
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
TEST_F(UpdateRunTest, ProgramFoundByPathUsesTheVolumesUpdateDirectory)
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
TEST_F(UpdateRunTest, RelativeProgramPath)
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
TEST_F(UpdateRunTest, VerificationRetries)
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
        a.fakeToolScript("/usr/bin/cksum", rigScript("cksum_bad_passes.sh", {{"bad_file", "/tmp/bootmnt/zImage"},
                                                                             {"bad_passes", std::to_string(c.failures)}}));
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
TEST_F(UpdateRunTest, BootStepFailuresWithoutRollback)
{
    struct Case {
        const char *what;
        std::function<void(UpdateRunTest &)> arrange;
        int code;
        char letter;
        bool backupStays;   // the backup folder was made and is left (the images restored from it at once)
        const char *volume = kVolume;
    } cases[] = {
        {"mandatory image missing", [](UpdateRunTest &t) { t.patch_.erase("rd.gz"); }, 19, 'P', false},
        // A volume without a page free: the old images cannot be copied.
        {"backup not made", [](UpdateRunTest &t) { t.a.volume("/volume2", 4); }, 15, 'P', false, "/volume2"},
        {"image without a checksum line", [](UpdateRunTest &t) { t.layOutPatch({"grub_cksum.velm"}); }, 16, 'P',
         true},
        {"altered bootloader script",
         [](UpdateRunTest &t) {
             t.patch_["uboot_do_upd.sh"] = "echo ran > /.sandbox/uboot\n";
             t.layOutPatch();
             t.a.writeFile(std::string(kPatchDir) + "/uboot_do_upd.sh", "echo evil > /.sandbox/uboot\n", 0755);
         },
         19, 'P', false},
        {"altered per-update tool",
         [](UpdateRunTest &t) {
             t.patch_["updater_manutil"] = "#!/bin/sh\necho ran > /.sandbox/manutil\n";
             t.layOutPatch();
             t.a.writeFile(std::string(kPatchDir) + "/updater_manutil", "#!/bin/sh\necho evil > /.sandbox/manutil\n",
                           0755);
         },
         19, 'A', false},
        // Last: the boot disk goes away between the obsolete archives and
        // the first mount (the bootloader script takes it).
        {"boot partition not mounted",
         [](UpdateRunTest &t) {
             t.patch_["uboot_do_upd.sh"] = "rm -f /dev/velmboot2\n";
             t.layOutPatch();
         },
         21, 'P', false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UpdateRunTest &t = *this;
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
TEST_F(UpdateRunTest, SmallUpdateOfAnotherModel)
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
TEST_F(UpdateRunTest, PatchProgramsRunWhenVouchedFor)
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
TEST_F(UpdateRunTest, ChecksumFileBeyondItsLinesIsAReadError)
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
                                      R"(updater_manutil \[0x0100 cksum_lines_find_at\.cpp:\d+\]$)"))
            << log_;
        EXPECT_FALSE(a.exists("/.sandbox/manutil"));
        EXPECT_EQ(bootFiles(), bootBefore_);
    }
}

// No boot partition at all: the obsolete archives cannot be looked at.
TEST_F(UpdateRunTest, MissingBootDiskFailsBeforeTheFlashStage)
{
    a.remove("/dev/velmboot2");
    RunResult r = update();
    expectFailed(r, 21, 'A', "no boot partition");
}

// On a single-head system a failed migration backup is only logged.
TEST_F(UpdateRunTest, MigrationBackupFailureIsOnlyLoggedOnASingleHead)
{
    a.remove("/dev/sata1p1");
    RunResult r = update();
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_TRUE(hasLine(r.syslog, "fail to mount root partition at /tmpRoot")) << log_;
}

// The partitions are mounted only under the install lock: a mount that the
// run finds on boot partition 2's mount point a holder that died left.
TEST_F(UpdateRunTest, MountThatADeadHolderLeftIsUnmounted)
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

// What the progress file held each time the status dump ran (twice per
// install), and the tool's own record of a stage.
std::vector<std::string> seenProgress(const Appliance &a)
{
    return sandbox::splitLines(a.readFile("/.sandbox/progress"));
}

constexpr char kRecordProgress[] = "tr -d ' ' < /tmp/update.progress >> /.sandbox/progress; echo >> /.sandbox/progress\n";

TEST_F(UpdateRunTest, InstallSeesItsProgressValues)
{
    a.fakeToolScript(kDump, kRecordProgress);
    // The first verification fails: the second install follows P 60.
    a.writeFile("/.sandbox/passes", "");
    a.fakeToolScript("/usr/bin/cksum",
                     rigScript("cksum_bad_passes.sh", {{"bad_file", "/tmp/bootmnt/zImage"}, {"bad_passes", "1"}}));
    RunResult r = update();
    ASSERT_EQ(r.status, 0) << log_;
    EXPECT_EQ(seenProgress(a), (std::vector<std::string>{"P:40:", "P:40:", "P:60:", "P:60:"}));
}

// A group update: no analysis, no backup, no restore; its first failed
// verification ends it and leaves the new images.
TEST_F(UpdateRunTest, GroupUpdate)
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
    a.fakeToolScript("/usr/bin/cksum", rigScript("cksum_bad_passes.sh", {{"bad_file", ""}, {"bad_passes", ""}}));
    patch_["zImage"] = "kernel 7501 image data";
    layOutPatch();
    r = update({"-g", "-v", kVolume});
    expectFailed(r, 21, 'P', "group verification");
    EXPECT_TRUE(hasLine(r.syslog, "failed to verify images, retry 0$")) << log_;
    EXPECT_FALSE(hasLine(r.syslog, "retry 1$")) << log_;
    EXPECT_FALSE(hasLine(r.syslog, "Restoring")) << log_;
    EXPECT_EQ(bootFiles().at("zImage"), "kernel 7501 image data");
}

TEST_F(UpdateRunTest, GroupUpdateRenewsTheFactoryPartitionWhenAsked)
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
TEST_F(UpdateRunTest, SmallUpdate)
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
TEST_F(UpdateRunTest, NoFlashUpdateWithAFailingStaging)
{
    patch_["noflashupdate"] = "skip";
    layOutPatch();
    a.fakeToolScript("/usr/bin/xz", "cat /tmp/update.progress > /.sandbox/progress; exit 1");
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
TEST_F(UpdateRunTest, DatabaseDumpOnOldReleases)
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
TEST_F(UpdateRunTest, PatchFileThatIsNotARegularFileFailsBeforeTheMount)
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
TEST_F(UpdateRunTest, SecondUpdateReplacesTheStagedPackages)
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

}  // namespace
