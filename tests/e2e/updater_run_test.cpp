// The whole update run end to end in the sandbox appliance: boot partition 2
// and the factory partition are loop disks, the root partition another, the
// data volume a tmpfs; the checksum tool is the stand-in over the POSIX one,
// and the status dump a fake.  The waits of the run are shortened through the
// program's test setting.
#include "sandbox.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using sandbox::allLines;
using sandbox::Appliance;
using sandbox::hasLine;
using sandbox::RunResult;
using Files = std::map<std::string, std::string>;

constexpr char kUnique[] = "orx_x86_64_nas4bay";
constexpr char kDir[] = "/upd@te";
constexpr char kVolume[] = "/volume1";
constexpr char kDump[] = "/usr/velm/sbin/velm_system_dump";
constexpr char kLogFile[] = "/var/log/velmupdate.log";
constexpr char kDone[] = "Congratulations!! The update has been completed!! Do configupdate when next bootup.";

// "CRC SIZE NAME POSITION SUM" with the sample at offset 0 (content of at
// least four bytes).
std::string cksumLine(const std::string &name, const std::string &content)
{
    unsigned sum = 0;
    for (size_t i = 0; i < 4 && i < content.size(); ++i) {
        sum += static_cast<unsigned char>(content[i]);
    }
    std::string size = std::to_string(content.size());
    return std::to_string(sandbox::posixCksum(content)) + " " + size + " " + name + " " + size + " " +
           std::to_string(sum) + "\n";
}

std::string checksumFile(const Files &files)
{
    std::string text;
    for (const auto &[name, content] : files) {
        text += cksumLine(name, content);
    }
    return text;
}

std::string lastLine(const std::string &text)
{
    std::string t = text;
    while (!t.empty() && t.back() == '\n') {
        t.pop_back();
    }
    size_t nl = t.rfind('\n');
    std::string line = nl == std::string::npos ? t : t.substr(nl + 1);
    // The update log stamps each line; the message follows the stamp.
    return line;
}

bool endsWith(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string progress(char letter, int value)
{
    return std::string(1, letter) + ":" + std::to_string(value) + ":";
}

// The progress file is rewritten in place, never truncated: a shorter text
// leaves blanks behind it.
std::string progressText(const Appliance &a)
{
    std::string t = a.readFile("/tmp/update.progress");
    while (!t.empty() && t.back() == ' ') {
        t.pop_back();
    }
    return t;
}

// The images a good patch brings, and those on the boot partition before.
const Files kNewImages = {
    {"zImage", "kernel 7500 image data"},
    {"rd.gz", "ramdisk 7500 image data"},
    {"grub_cksum.velm", "grub checksum 7500"},
};
const Files kOldImages = {
    {"zImage", "kernel 7400 old image"},
    {"rd.gz", "ramdisk 7400 old image"},
    {"grub_cksum.velm", "grub checksum 7400"},
};

class UpdateRun : public ::testing::Test {
public:
    void SetUp() override
    {
        a.kernelEntry("velm_install_flag", "0");
        a.systemInfo({{"unique", kUnique}, {"os_name", "ORX"}});
        a.systemVersion({{"majorversion", "7"}, {"minorversion", "1"}, {"buildphase", "0"},
                         {"productversion", "7.1"}, {"buildnumber", "7400"}});
        // The system partition is large enough and not resizable.
        a.fakeToolScript("/usr/sbin/sfdisk", "case \"$3\" in\n"
                                             "-N1) echo \"/dev/sata1p1   8192 4980480 fd Linux raid\" ;;\n"
                                             "-N3) echo \"/dev/sata1p3   9000000 1000 fd Linux raid\" ;;\n"
                                             "*) exit 1 ;;\n"
                                             "esac\n");
        a.cksumTool();
        a.fakeTool(kDump);
        Files boot = kOldImages;
        boot["checksum.velm"] = checksumFile(kOldImages);
        a.disk("velmboot2", 2048, boot);
        a.disk("velmboot1", 1024, {{"EFI/boot/grub.conf", "factory grub"}, {"zImage", "factory kernel"}});
        a.disk("sata1p1", 2048, {{"etc.defaults/VERSION", "buildnumber=\"7400\"\n"}});
        a.volume(kVolume, 16 * 1024);
        // The program itself stays out of the recovery patch's copy as a
        // link: the listing takes regular files only.
        a.install(UPDATER_BINARY, "/opt/updater");
        patch_ = kNewImages;
        version_ = "unique=\"" + std::string(kUnique) +
                            "\"\nmajorversion=\"7\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
                            "productversion=\"7.2\"\nbuildnumber=\"7500\"\nextractsize=\"64\"\n"
                            "packageextractsize=\"8\"\nindexdbextractsize=\"8\"\nvelmhdpackimgextractsize=\"8\"\n";
        patch_["VERSION"] = version_;
        a.writeFile(std::string(kDir) + "/packages/App.spk", "app package");
        systemArchive("system archive 7500\n");
    }

    // The system archive: xz data of `text`.
    void systemArchive(const std::string &text)
    {
        a.writeFile("/tmp/archive.txt", text);
        RunResult r = a.run({"/bin/sh", "-c", "xz -c /tmp/archive.txt > /upd@te/hda1.tgz && rm /tmp/archive.txt"});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Writes the patch files and a checksum file with one line per file
    // (those named in `unlisted` get none).
    void layOutPatch(const std::vector<std::string> &unlisted = {})
    {
        if (!a.exists(std::string(kDir) + "/updater")) {
            a.symlink("/opt/updater", std::string(kDir) + "/updater");
        }
        Files listed;
        for (const auto &[name, content] : patch_) {
            a.writeFile(std::string(kDir) + "/" + name, content, name.ends_with(".sh") ? 0755 : 0644);
            bool skip = false;
            for (const std::string &u : unlisted) {
                skip = skip || u == name;
            }
            if (!skip) {
                listed[name] = content;
            }
        }
        a.writeFile(std::string(kDir) + "/checksum.velm", checksumFile(listed));
    }

    RunResult update(const std::vector<std::string> &options = {"-v", kVolume})
    {
        if (!a.exists(std::string(kDir) + "/checksum.velm")) {
            layOutPatch();
        }
        bootBefore_ = bootFiles();
        std::vector<std::string> argv{"/usr/bin/env", "UPDATER_TEST_WAIT_MS=1", std::string(kDir) + "/updater"};
        argv.insert(argv.end(), options.begin(), options.end());
        RunResult r = a.run(argv, "/");
        log_ = allLines(r.syslog);
        return r;
    }

    Files bootFiles() const
    {
        Files files;
        for (const std::string &f : a.diskListFiles("velmboot2")) {
            files[f] = a.diskReadFile("velmboot2", f);
        }
        return files;
    }

    std::string volumeFile(const std::string &name) const { return a.readFile(std::string(kVolume) + "/" + name); }
    bool onVolume(const std::string &name) const { return a.exists(std::string(kVolume) + "/" + name); }

    // Boot partition 2 as before the run, nothing staged, no backup folder.
    void expectRolledBack(const std::string &what)
    {
        EXPECT_EQ(bootFiles(), bootBefore_) << what << "\n" << log_;
        for (const char *name : {"VelmUpgrade.tar", "VelmUpgrade.tar.gz", "VelmUpgradePackages", "velmb@ckup"}) {
            EXPECT_FALSE(onVolume(name)) << what << ": " << name;
        }
    }

    void expectFailed(const RunResult &r, int code, char letter, const std::string &what)
    {
        EXPECT_EQ(r.status, code) << what << "\n" << log_;
        EXPECT_EQ(progressText(a), progress(letter, -code)) << what;
        EXPECT_TRUE(endsWith(lastLine(a.readFile(kLogFile)),
                             "Failed to accomplish the update! (errno = " + std::to_string(code) + ")"))
            << what << "\n" << a.readFile(kLogFile);
        EXPECT_EQ(a.readKernelEntry("velm_install_flag"), "0") << what;
    }

    Appliance a;
    Files patch_;
    std::string version_;
    Files bootBefore_;
    std::string log_;
};

TEST_F(UpdateRun, WholeUpdateStagesTheSystemAndRenewsTheBootImages)
{
    for (bool letterS : {false, true}) {
        SCOPED_TRACE(letterS ? "-s" : "no -s");
        if (letterS) {
            a.remove(std::string(kVolume) + "/VelmUpgrade.tar");
            a.remove(std::string(kVolume) + "/VelmUpgradePackages");
            a.remove(kLogFile);
            a.writeFile(std::string(kDir) + "/packages/App.spk", "app package");
            systemArchive("system archive 7500\n");
        }
        RunResult r = update(letterS ? std::vector<std::string>{"-s", "-v", kVolume}
                                     : std::vector<std::string>{"-v", kVolume});
        ASSERT_EQ(r.status, 0) << log_;
        EXPECT_EQ(progressText(a), progress(letterS ? 'S' : 'R', 0));
        EXPECT_TRUE(endsWith(lastLine(a.readFile(kLogFile)), kDone)) << a.readFile(kLogFile);
        EXPECT_TRUE(hasLine(r.syslog, std::string("Congratulations!!"))) << log_;
        // The new images with exactly their lines; VERSION and the program
        // never stay on the partition.
        // The lines come in the order of the boot file table.
        Files want = kNewImages;
        want["checksum.velm"] = cksumLine("zImage", kNewImages.at("zImage")) +
                                cksumLine("rd.gz", kNewImages.at("rd.gz")) +
                                cksumLine("grub_cksum.velm", kNewImages.at("grub_cksum.velm"));
        EXPECT_EQ(bootFiles(), want) << log_;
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
    RunResult r = a.run({"/bin/sh", "-c", "cd / && UPDATER_TEST_WAIT_MS=1 updater -v /volume1"});
    EXPECT_EQ(r.status, 3) << allLines(r.syslog);   // no /volume1/upd@te yet
    EXPECT_TRUE(hasLine(r.syslog, R"(fail to chdir, errno = 2, )")) << allLines(r.syslog);
    EXPECT_EQ(progressText(a), progress('A', -3));
}

TEST_F(UpdateRun, VerificationRetries)
{
    struct Case {
        int failures;
        int status;
    } cases[] = {{1, 0}, {4, 0}, {5, 21}};
    for (const Case &c : cases) {
        std::string what = std::to_string(c.failures) + " failed verifications";
        SCOPED_TRACE(what);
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
        a.writeFile(std::string(kDir) + "/packages/App.spk", "app package");
        systemArchive("system archive 7500\n");
        Files boot = kOldImages;
        boot["checksum.velm"] = checksumFile(kOldImages);
        RunResult r = update();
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
            EXPECT_TRUE(a.exists(std::string(kDir) + "/hda1.tgz"));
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
        // A "volume" that is a file: no folder can be made in it.
        {"backup folder not made", [](UpdateRun &t) { t.a.writeFile("/volume2", "a file"); }, 15, 'P', false,
         "/volume2"},
        {"image without a checksum line", [](UpdateRun &t) { t.layOutPatch({"grub_cksum.velm"}); }, 16, 'P',
         true},
        {"altered bootloader script",
         [](UpdateRun &t) {
             t.patch_["uboot_do_upd.sh"] = "echo ran > /.sandbox/uboot\n";
             t.layOutPatch();
             t.a.writeFile(std::string(kDir) + "/uboot_do_upd.sh", "echo evil > /.sandbox/uboot\n", 0755);
         },
         19, 'P', false},
        {"altered per-update tool",
         [](UpdateRun &t) {
             t.patch_["updater_manutil"] = "#!/bin/sh\necho ran > /.sandbox/manutil\n";
             t.layOutPatch();
             t.a.writeFile(std::string(kDir) + "/updater_manutil", "#!/bin/sh\necho evil > /.sandbox/manutil\n",
                           0755);
         },
         19, 'A', false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UpdateRun &t = *this;
        for (const char *name : {"checksum.velm", "rd.gz", "uboot_do_upd.sh", "updater_manutil"}) {
            a.remove(std::string(kDir) + "/" + name);
        }
        patch_ = kNewImages;
        patch_["VERSION"] = version_;
        a.remove(std::string(kVolume) + "/velmb@ckup");
        c.arrange(t);
        RunResult r = update({"-v", c.volume});
        expectFailed(r, c.code, c.letter, c.what);
        EXPECT_EQ(bootFiles(), bootBefore_) << c.what << "\n" << log_;
        EXPECT_FALSE(onVolume("VelmUpgrade.tar")) << c.what;
        EXPECT_TRUE(a.exists(std::string(kDir) + "/hda1.tgz")) << c.what;
        if (c.backupStays) {
            EXPECT_EQ(a.readFile(std::string(kVolume) + "/velmb@ckup/zImage"), kOldImages.at("zImage")) << c.what;
        }
        EXPECT_FALSE(a.exists("/.sandbox/uboot")) << c.what;
        EXPECT_FALSE(a.exists("/.sandbox/manutil")) << c.what;
        EXPECT_EQ(hasLine(r.syslog, "Restoring \\["), c.backupStays) << c.what << ": " << log_;
        EXPECT_FALSE(hasLine(r.syslog, "fail to rollback")) << c.what;
    }
}

// The patch's own programs run when their lines vouch for them; a script
// that exits with 1 does not stop the update.
TEST_F(UpdateRun, PatchProgramsRunWhenVouchedFor)
{
    patch_["updater_manutil"] = "#!/bin/sh\necho \"$@\" > /.sandbox/manutil\n";
    patch_["uboot_do_upd.sh"] = "echo \"$# $(pwd)\" > /.sandbox/uboot\nexit 1\n";
    layOutPatch();
    a.writeFile(std::string(kDir) + "/updater_manutil", patch_["updater_manutil"], 0755);
    RunResult r = update();
    EXPECT_EQ(r.status, 0) << log_;
    EXPECT_EQ(a.readFile("/.sandbox/manutil"), "/upd@te /volume1\n");
    EXPECT_EQ(a.readFile("/.sandbox/uboot"), "0 /upd@te\n");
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
        EXPECT_FALSE(hasLine(r.syslog, "fail to rollback flash \\(mount\\)")) << log_;
        EXPECT_TRUE(a.exists(std::string(kDir) + "/hda1.tgz"));
    }
};

TEST_F(LateFailure, StagingFails)
{
    a.writeFile(std::string(kDir) + "/hda1.tgz", "not xz data at all");
    expectRollback(26, 'C', "staging fails");
}

TEST_F(LateFailure, BiosStepFails)
{
    a.fakeTool("/sbin/insmod");
    a.fakeTool("/sbin/rmmod");
    a.writeFile("/lib/modules/phy_alloc.ko", "module");
    a.kernelEntry("hardlockup_panic", "1");
    patch_["platform.ini"] = "[platform]\n";
    patch_["H2OFFT-Lx64"] = "#!/bin/sh\nexit 1\n";
    layOutPatch();
    a.writeFile(std::string(kDir) + "/H2OFFT-Lx64", patch_["H2OFFT-Lx64"], 0755);
    expectRollback(21, 'P', "BIOS step fails");
    EXPECT_FALSE(onVolume("VelmUpgrade.tar"));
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
TEST_F(UpdateRun, RollbackThatCannotMountKeepsTheBackup)
{
    struct Case {
        const char *what;
        const char *xz;     // a stand-in xz body, or nullptr
        const char *dump;   // a stand-in status dump body, or nullptr
        int code;
        char letter;
    } cases[] = {
        // The boot disk goes away while the archive is decompressed.
        {"staging fails", "rm -f /dev/velmboot2\nexit 1\n", nullptr, 26, 'C'},
        // ... or while the images are installed: the re-mount fails.
        {"re-mount fails", nullptr, "rm -f /dev/velmboot2\n", 21, 'P'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.xz != nullptr) {
            a.fakeToolScript("/usr/bin/xz", c.xz);
        }
        if (c.dump != nullptr) {
            a.fakeToolScript(kDump, c.dump);
        }
        RunResult r = update();
        expectFailed(r, c.code, c.letter, c.what);
        EXPECT_TRUE(hasLine(r.syslog, "fail to rollback flash \\(mount\\)")) << log_;
        EXPECT_EQ(volumeFile("velmb@ckup/zImage"), kOldImages.at("zImage"));
        EXPECT_FALSE(onVolume("VelmUpgrade.tar"));
        break;   // the boot disk is gone now
    }
}

}  // namespace
