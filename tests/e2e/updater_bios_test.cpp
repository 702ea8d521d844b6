// `updater -b DIR` and `updater -f DIR` end to end in the appliance: the
// flash kit, the module tools and the vendor's flash tool are fakes that
// record what they see; partition 1 is a loop disk, the kernel entries live
// in the appliance's own tmpfs and "/dev/mem" in its own /dev.
#include "sandbox.h"
#include "patch_paths.h"
#include "rig_script.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

using e2e::kBiosTool;
using e2e::kPatchDir;

using sandbox::allLines;
using sandbox::Appliance;
using sandbox::hasLine;
using sandbox::RunResult;

constexpr char kConfig[] = "/upd@te/platform.ini";
constexpr char kModule[] = "/lib/modules/phy_alloc.ko";
constexpr char kSeen[] = "/.sandbox/tool.seen";
constexpr char kOrder[] = "/.sandbox/order";
constexpr char kUntouched[] = "1\n";   // the panic setting as the tests leave it before a run

std::string regexQuote(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// A normal system whose update directory carries the whole flash kit.
class BiosStep : public ::testing::Test {
protected:
    // Partition 1 as the disk of that name (nullptr: none).
    explicit BiosStep(const char *partition = "velmboot1")
    {
        a.install(UPDATER_BINARY, std::string(kPatchDir) + "/updater");
        // The checksum tool in the form the verification runs it.
        a.cksumTool();
        a.kernelEntry("hardlockup_panic", kUntouched);
        a.kernelEntry("velm_install_flag", "0");
        a.writeFile(kModule, "module image");
        if (partition != nullptr) {
            a.disk(partition, 1024, {{"EFI/boot/bootx64.efi", "loader"}});
        }
        insmod(0);
        moduleTool("/sbin/rmmod", "rmmod", 0);
        config_ = "[platform]\nname=board\n";
        a.writeFile(kConfig, config_);
        tool(0);
    }

    void insmod(int status) { moduleTool("/sbin/insmod", "insmod", status); }
    void moduleTool(const std::string &path, const std::string &name, int status)
    {
        a.fakeToolScript(path, e2e::rigScript("module_tool.sh",
                                              {{"name", name}, {"order", kOrder}, {"status", std::to_string(status)}}));
    }

    // The flash tool: records what it finds, then ends with `end` (an exit
    // or a kill), and the checksum file vouches for the kit as it now is.
    void tool(int status) { toolBody("exit " + std::to_string(status)); }
    void toolBody(const std::string &end)
    {
        a.fakeToolScript(kBiosTool, "end_tool() {\n" + end + "\n}\n" +
                                        e2e::rigScript("bios_flash_tool.sh", {{"seen", kSeen}, {"order", kOrder}}));
        toolText_ = a.readFile(kBiosTool);
        a.writeFile(std::string(kPatchDir) + "/checksum.velm",
                    sandbox::checksumLine("VERSION", "version file") + sandbox::checksumLine("H2OFFT-Lx64", toolText_) +
                        sandbox::checksumLine("platform.ini", config_));
        a.writeFile(std::string(kPatchDir) + "/VERSION", "version file");
    }

    RunResult updater(const std::string &mode)
    {
        return a.run({std::string(kPatchDir) + "/updater", mode, kPatchDir}, kPatchDir);
    }

    std::vector<std::string> order() const { return sandbox::splitLines(a.readFile(kOrder)); }

    // A -b run that ends with 21 before the flash, once it has tried to load
    // the module, and logs the line: the module is unloaded again and the
    // kernel's settings stay as they were.
    void expectEndedBeforeTheFlash(const std::string &line)
    {
        RunResult r = updater("-b");
        EXPECT_EQ(r.status, 21);
        EXPECT_TRUE(hasLine(r.syslog, R"(^updater_factory\.cpp:[0-9]+ )" + line + "$")) << allLines(r.syslog);
        EXPECT_EQ(order(), (std::vector<std::string>{"insmod /lib/modules/phy_alloc.ko mounted=0",
                                                     "rmmod phy_alloc mounted=0"}));
        EXPECT_EQ(a.readKernelEntry("hardlockup_panic"), kUntouched);
        EXPECT_EQ(a.readKernelEntry("velm_install_flag"), "0");
    }

    bool memNode() const
    {
        struct stat st;
        return lstat(a.host("/dev/mem").c_str(), &st) == 0;
    }

    Appliance a;
    std::string config_, toolText_;
};

// ---- the flash tool's answers ----

constexpr int kToolKilled = -1;
constexpr int kShellKilled = -2;

struct ToolCase {
    const char *name;
    int status;          // the tool's exit status, or one of the two kills above
    int exit;
    const char *line;    // after "updater_factory.cpp:<n> ", or nullptr
};

void PrintTo(const ToolCase &c, std::ostream *os)
{
    *os << c.name;
}

class BiosToolStatus : public BiosStep, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(BiosToolStatus, FlashesOnTheMountedPartitionAndLeavesTheSystemAsFound)
{
    const ToolCase &c = GetParam();
    if (c.status == kToolKilled) {
        toolBody("kill -KILL $$");
    } else if (c.status == kShellKilled) {
        // The shell that runs the command dies, not the tool: its status
        // word then holds the signal alone, with an exit byte of 0.
        toolBody("[ \"$(cat /proc/$PPID/comm)\" = sh ] && kill -KILL $PPID; exit 0");
    } else {
        tool(c.status);
    }
    RunResult r = updater("-b");
    EXPECT_EQ(r.status, c.exit) << r.err << allLines(r.syslog);

    // What the tool saw.
    EXPECT_EQ(a.toolCalls(kBiosTool), (std::vector<std::string>{"-BIOS -ALL -N"}));
    EXPECT_EQ(a.readFile(kSeen), "pwd=/upd@te\npanic=0\nflag=1\nmem=character special file 1:1 640\n"
                                 "esp=/dev/velmboot1 /boot/efi\n");
    // What is left: the module loaded before the mount and unloaded once
    // after the unmount, the panic back on, the install flag back down.
    EXPECT_EQ(order(), (std::vector<std::string>{"insmod /lib/modules/phy_alloc.ko mounted=0", "tool",
                                                 "rmmod phy_alloc mounted=0"}));
    EXPECT_EQ(a.readKernelEntry("hardlockup_panic"), "1");
    EXPECT_EQ(a.readKernelEntry("velm_install_flag"), "0");

    if (c.line != nullptr) {
        EXPECT_TRUE(hasLine(r.syslog, "^updater_factory\\.cpp:[0-9]+ " + regexQuote(c.line) + "$")) << allLines(r.syslog);
    }
    EXPECT_EQ(hasLine(r.syslog, R"(^updater_factory\.cpp:[0-9]+ fail to upgrade BIOS$)"), c.exit == 21)
        << allLines(r.syslog);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, BiosToolStatus,
    ::testing::Values(
        ToolCase{"Flashed", 0, 0, nullptr}, ToolCase{"NothingToDo", 4, 0, nullptr},
        ToolCase{"NoImage", 3, 0, "Can't find BIOS image, skip BIOS updating."},
        ToolCase{"NoMatchingName", 20, 0,
                 "No match name in Multi-FD, did you forget to customize platform.ini? skip BIOS updating."},
        ToolCase{"Failed1", 1, 21, "./H2OFFT-Lx64 -BIOS -ALL -N failed! 1"},
        ToolCase{"Failed7", 7, 21, "./H2OFFT-Lx64 -BIOS -ALL -N failed! 7"},
        ToolCase{"Failed255", 255, 21, "./H2OFFT-Lx64 -BIOS -ALL -N failed! 255"},
        ToolCase{"ToolKilledBySignal", kToolKilled, 21, "./H2OFFT-Lx64 -BIOS -ALL -N failed! 137"},
        ToolCase{"ShellKilledBySignal", kShellKilled, 21, "./H2OFFT-Lx64 -BIOS -ALL -N failed! 137"}),
    [](const ::testing::TestParamInfo<ToolCase> &info) { return std::string(info.param.name); });

// ---- steps that stop before the tool ----

TEST_F(BiosStep, MissingKitFileSkipsAndStillUnloadsTheModule)
{
    for (const char *missing : {kConfig, kBiosTool, kModule}) {
        std::string keep = a.readFile(missing);
        a.remove(missing);
        a.remove(kOrder);
        RunResult r = updater("-b");
        EXPECT_EQ(r.status, 0) << missing << r.err;
        EXPECT_TRUE(hasLine(r.syslog, R"(^updater_factory\.cpp:[0-9]+ Bios upgrade needed file not exist, skip BIOS updating$)"))
            << missing << allLines(r.syslog);
        EXPECT_EQ(order(), (std::vector<std::string>{"rmmod phy_alloc mounted=0"})) << missing;
        EXPECT_FALSE(memNode()) << missing;
        EXPECT_EQ(a.readKernelEntry("hardlockup_panic"), kUntouched) << missing;
        a.writeFile(missing, keep, 0755);
    }
}

TEST_F(BiosStep, KitNotVouchedForByTheChecksumFileIsNeverStarted)
{
    const std::string checksum = std::string(kPatchDir) + "/checksum.velm";
    const std::string good = a.readFile(checksum);
    struct Case {
        const char *what;
        std::function<void()> spoil;
    } cases[] = {
        {"no checksum file", [&] { a.remove(checksum); }},
        {"no line for the tool", [&] { a.writeFile(checksum, sandbox::checksumLine("platform.ini", config_)); }},
        {"no line for the config", [&] { a.writeFile(checksum, sandbox::checksumLine("H2OFFT-Lx64", toolText_)); }},
        {"tool changed after its line", [&] { a.writeFile(kBiosTool, toolText_ + "# changed\n", 0755); }},
        {"config changed after its line", [&] { a.writeFile(kConfig, config_ + "x=1\n"); }},
        {"two lines for the tool",
         [&] { a.writeFile(checksum, good + sandbox::checksumLine("H2OFFT-Lx64", "#!/bin/sh\nexit 0\n")); }},
        {"line names a longer path", [&] {
             a.writeFile(checksum, sandbox::checksumLine("./H2OFFT-Lx64", toolText_) + sandbox::checksumLine("platform.ini", config_));
         }},
    };
    for (const Case &c : cases) {
        c.spoil();
        a.remove(kOrder);
        RunResult r = updater("-b");
        EXPECT_EQ(r.status, 21) << c.what;
        EXPECT_TRUE(hasLine(r.syslog, R"(^updater_factory\.cpp:[0-9]+ flash kit not verified by checksum\.velm$)"))
            << c.what << allLines(r.syslog);
        EXPECT_EQ(order(), (std::vector<std::string>{"rmmod phy_alloc mounted=0"})) << c.what;
        EXPECT_FALSE(memNode()) << c.what;
        EXPECT_TRUE(a.toolCalls(kBiosTool).empty()) << c.what;
        EXPECT_EQ(a.readKernelEntry("hardlockup_panic"), kUntouched) << c.what;
        // Back to a sound kit for the next case.
        a.writeFile(kConfig, config_);
        tool(0);
    }
}

TEST_F(BiosStep, ModuleThatDoesNotLoadStopsTheStep)
{
    insmod(1);
    expectEndedBeforeTheFlash("insert module failed!");
}

class BiosStepNoPartition : public BiosStep {
protected:
    BiosStepNoPartition() : BiosStep(nullptr) {}
};

TEST_F(BiosStepNoPartition, AbsentPartitionOneStopsTheStep)
{
    expectEndedBeforeTheFlash("fail to mount ESP");
}

// On the models that boot from the first disk, partition 1 is "/dev/sda1".
class BiosStepFirstDisk : public BiosStep {
protected:
    BiosStepFirstDisk() : BiosStep("sda1") { a.systemInfo({{"ali_orx", "yes"}}); }
};

TEST_F(BiosStepFirstDisk, FlashesOnSda1)
{
    RunResult r = updater("-b");
    EXPECT_EQ(r.status, 0) << allLines(r.syslog);
    EXPECT_NE(a.readFile(kSeen).find("esp=/dev/sda1 /boot/efi\n"), std::string::npos) << a.readFile(kSeen);
    EXPECT_EQ(a.readKernelEntry("velm_install_flag"), "0");
}

TEST_F(BiosStep, PresentMemDeviceIsKept)
{
    ASSERT_EQ(mknod(a.host("/dev/mem").c_str(), S_IFCHR | 0640, makedev(1, 1)), 0);
    RunResult r = updater("-b");
    EXPECT_EQ(r.status, 0) << allLines(r.syslog);
    EXPECT_EQ(a.toolCalls(kBiosTool), (std::vector<std::string>{"-BIOS -ALL -N"}));
}

// Nothing stays mounted on "/boot/efi" once the lock is free: neither a
// mount that a holder that died left there, nor one that another user's
// process would pin by working inside it (it cannot enter).
TEST_F(BiosStep, NoMountOutlivesTheFlash)
{
    struct Case {
        const char *what;
        const char *before;   // run first, in the run's own namespaces
        bool userInside;      // the tool starts a user's process that tries to work in /boot/efi
        const char *line;
    } cases[] = {
        {"a dead holder's mount", "mkdir -p /boot/efi && mount -t ext2 /dev/velmboot1 /boot/efi", false,
         R"(^boot_mount\.cpp\([0-9]+\): /boot/efi is still mounted by a holder of the install lock that died: unmounting it$)"},
        {"a user working inside", ":", true, nullptr},
    };
    for (const Case &c : cases) {
        a.remove("/tmp/user.state");
        if (c.userInside) {
            toolBody(e2e::rigScript("esp_user_inside.sh"));
        } else {
            tool(0);
        }
        RunResult r = a.run({"/bin/sh", "-c",
                             "before() {\n" + std::string(c.before) + "\n}\nrun_program() { " + kPatchDir +
                                 "/updater -b " + kPatchDir + "; }\n" +
                                 e2e::rigScript("run_after.sh", {{"mount_point", "/boot/efi"}})},
                            kPatchDir);
        EXPECT_EQ(r.status, 0) << c.what << allLines(r.syslog);
        EXPECT_EQ(r.out, "mounted=0\n") << c.what << allLines(r.syslog);
        EXPECT_NE(a.readFile(kSeen).find("esp=/dev/velmboot1 /boot/efi\n"), std::string::npos) << c.what;
        EXPECT_EQ(a.readKernelEntry("velm_install_flag"), "0") << c.what;
        if (c.userInside) {
            EXPECT_EQ(a.readFile("/tmp/user.state"), "out\n");
        }
        if (c.line != nullptr) {
            EXPECT_TRUE(hasLine(r.syslog, c.line)) << c.what << allLines(r.syslog);
        }
    }
}

TEST_F(BiosStep, UnwritablePanicSettingOnlyLogs)
{
    std::string entry = a.base() + "/kernel/hardlockup_panic";
    ASSERT_EQ(unlink(entry.c_str()), 0);
    ASSERT_EQ(mkdir(entry.c_str(), 0755), 0);
    RunResult r = updater("-b");
    EXPECT_EQ(r.status, 0) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, R"(^updater_factory\.cpp:[0-9]+ fail to disable hardlockup_panic$)")) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, R"(^updater_factory\.cpp:[0-9]+ fail to enable hardlockup_panic$)")) << allLines(r.syslog);
    EXPECT_EQ(a.toolCalls(kBiosTool), (std::vector<std::string>{"-BIOS -ALL -N"}));
}

// ---- the factory partition ----

TEST(FactoryMode, NoModelNeedsAnUpgradeAndNothingIsMounted)
{
    struct Case {
        const char *entry;   // nullptr: the kernel has no version entry
        const char *line;    // after "updater_factory.cpp:<n> "
    } cases[] = {
        {"DX-j1\n", "This model DX needs no factory upgrade"},
        {"VX2000\n", "This model VX2000\n needs no factory upgrade"},
        {"0123456789012345678901234567890123456789\n",
         "This model 0123456789012345678901234567890 needs no factory upgrade"},
        {nullptr, "Failed to get HW version"},
    };
    for (const Case &c : cases) {
        Appliance a;
        a.install(UPDATER_BINARY, std::string(kPatchDir) + "/updater");
        a.kernelEntry("velm_install_flag", "0");
        a.disk("velmboot1", 1024);
        if (c.entry != nullptr) {
            a.kernelEntry("velm_hw_version", c.entry);
        }
        RunResult r = a.run({std::string(kPatchDir) + "/updater", "-f", kPatchDir}, "/");
        EXPECT_EQ(r.status, 0) << r.err;
        bool found = false;
        for (const std::string &m : r.syslog) {
            size_t at = m.find(' ');
            found = found || (m.rfind("updater_factory.cpp:", 0) == 0 && at != std::string::npos &&
                              m.substr(at + 1) == c.line);
        }
        EXPECT_TRUE(found) << c.line << "\n" << allLines(r.syslog);
        EXPECT_FALSE(a.exists("/tmp/bootmnt"));
        EXPECT_EQ(a.readKernelEntry("velm_install_flag"), "0");
    }
}

}  // namespace
