// The update run on a host of a virtual machine cluster: after a passing
// analysis the cluster prepares for the new system, and a refusal ends the
// run in stage A before any disk is touched.  The appliance is a whole
// update's (boot partitions, root partition, volume, patch of 7500 over a
// system at 7400), the cluster's tools are fakes.
#include "sandbox.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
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
constexpr char kTool[] = "/var/packages/Hypervale/target/bin/velmxqctool";
constexpr char kGuest[] = "/var/packages/Hypervale/target/bin/velmxqcguest";
constexpr char kPackagePrepare[] = "/var/packages/Hypervale/target/bin/velmxqcupgradeprepare";
constexpr char kOverride[] = "/tmp/xqc.compatibility.record.overwrite.qc";


std::string checksumFile(const Files &files)
{
    std::string text;
    for (const auto &[name, content] : files) {
        text += sandbox::checksumLine(name, content);
    }
    return text;
}

const Files kNewImages = {
    {"zImage", "kernel 7500 image data"}, {"rd.gz", "ramdisk 7500 image data"}, {"grub_cksum.velm", "grub 7500"}};
const Files kOldImages = {
    {"zImage", "kernel 7400 old image"}, {"rd.gz", "ramdisk 7400 old image"}, {"grub_cksum.velm", "grub 7400"}};

class ClusterUpdateRun : public ::testing::Test {
protected:
    ClusterUpdateRun()
    {
        a.kernelEntry("velm_install_flag", "0");
        a.systemInfo({{"unique", kUnique}, {"os_name", "ORX"}});
        a.systemVersion({{"majorversion", "7"}, {"minorversion", "1"}, {"buildphase", "0"},
                         {"productversion", "7.1"}, {"buildnumber", "7400"}});
        a.fakeToolScript("/usr/sbin/sfdisk", "case \"$3\" in\n"
                                             "-N1) echo \"/dev/sata1p1   8192 4980480 fd Linux raid\" ;;\n"
                                             "-N3) echo \"/dev/sata1p3   9000000 1000 fd Linux raid\" ;;\n"
                                             "*) exit 1 ;;\n"
                                             "esac\n");
        a.cksumTool();
        a.fakeTool("/usr/velm/sbin/velm_system_dump");
        Files boot = kOldImages;
        boot["checksum.velm"] = checksumFile(kOldImages);
        a.disk("velmboot2", 2048, boot);
        a.disk("velmboot1", 1024, {{"EFI/boot/grub.conf", "factory grub"}, {"zImage", "factory kernel"}});
        a.disk("sata1p1", 2048, {{"etc.defaults/VERSION", "buildnumber=\"7400\"\n"}});
        a.volume(kVolume, 16 * 1024);
        a.install(UPDATER_BINARY, "/opt/updater");
        a.symlink("/opt/updater", std::string(kDir) + "/updater");
        Files patch = kNewImages;
        patch["VERSION"] = "unique=\"" + std::string(kUnique) +
                           "\"\nmajorversion=\"7\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
                           "productversion=\"7.2\"\nbuildnumber=\"7500\"\nextractsize=\"64\"\n"
                           "packageextractsize=\"8\"\nindexdbextractsize=\"8\"\nvelmhdpackimgextractsize=\"8\"\n";
        for (const auto &[name, content] : patch) {
            a.writeFile(std::string(kDir) + "/" + name, content);
        }
        a.writeFile(std::string(kDir) + "/checksum.velm", checksumFile(patch));
        a.writeFile("/tmp/archive.txt", "system archive 7500\n");
        RunResult r = a.run({"/bin/sh", "-c", "xz -c /tmp/archive.txt > /upd@te/hda1.tgz && rm /tmp/archive.txt"});
        if (r.status != 0) {
            throw std::runtime_error("packing the system archive failed: " + r.err);
        }
        a.keyValueFile("/usr/velm/etc/xqc/xqcinfo.conf", {{"runxqc", "yes"}});
        a.fakeTool(kGuest);
    }

    void tool(int size, int prepare)
    {
        a.fakeToolScript(kTool, "case \"$1\" in\n--cluster-size) exit " + std::to_string(size) +
                                    ";;\n--orx-upgrade-prepare) exit " + std::to_string(prepare) +
                                    ";;\nesac\nexit 98\n");
    }

    RunResult update()
    {
        a.remove("/.sandbox/calls");
        a.makeDir("/.sandbox/calls");
        RunResult r = a.run({"/usr/bin/env", "UPDATER_TEST_WAIT_MS=1", std::string(kDir) + "/updater", "-v", kVolume},
                            "/");
        log = allLines(r.syslog);
        return r;
    }

    std::string progressText() const
    {
        std::string t = a.readFile("/tmp/update.progress");
        while (!t.empty() && t.back() == ' ') {
            t.pop_back();
        }
        return t;
    }

    Files bootFiles() const
    {
        Files files;
        for (const std::string &f : a.diskListFiles("velmboot2")) {
            files[f] = a.diskReadFile("velmboot2", f);
        }
        return files;
    }

    void expectCompleted(const RunResult &r, const std::string &what)
    {
        EXPECT_EQ(r.status, 0) << what << "\n" << log;
        EXPECT_EQ(progressText(), "R:0:") << what;
        EXPECT_EQ(a.diskReadFile("velmboot2", "zImage"), kNewImages.at("zImage")) << what;
        EXPECT_FALSE(hasLine(r.syslog, "fail to analyze xqc")) << what;
    }

    Appliance a;
    std::string log;
};

// Refusals end the run in stage A with the boot partition untouched and the
// cluster's answer as the exit code.
TEST_F(ClusterUpdateRun, RefusalsEndTheRunInStageA)
{
    struct Case {
        const char *what;
        int size;
        int prepare;   // -1: no preparing program at all
        int code;
    } cases[] = {
        {"preparation answers 2", 3, 2, 56},
        {"preparation answers 3", 3, 3, 58},
        {"preparation answers 5", 255, 5, 57},
        {"cluster size unknown", 0, 0, 57},
    };
    Files before = bootFiles();
    for (const Case &c : cases) {
        tool(c.size, c.prepare);
        RunResult r = update();
        EXPECT_EQ(r.status, c.code) << c.what << "\n" << log;
        EXPECT_EQ(progressText(), "A:-" + std::to_string(c.code) + ":") << c.what;
        EXPECT_TRUE(hasLine(r.syslog, R"(^updater_run\.cpp:\d+ fail to analyze xqc, error = )" +
                                          std::to_string(c.code) + "$"))
            << c.what << "\n" << log;
        EXPECT_TRUE(hasLine(r.syslog, R"(Failed to accomplish the update! \(errno = )" + std::to_string(c.code)))
            << c.what;
        EXPECT_EQ(bootFiles(), before) << c.what;
        EXPECT_FALSE(a.exists(std::string(kVolume) + "/VelmUpgrade.tar")) << c.what;
        EXPECT_EQ(a.readKernelEntry("velm_install_flag"), "0") << c.what;
    }
    // Without any preparing program.
    a.remove(kTool);
    RunResult r = update();
    EXPECT_EQ(r.status, 57) << log;
    EXPECT_TRUE(hasLine(r.syslog, R"(^xqc\.cpp:\d+ Failed to find upgrade prepare binary$)")) << log;
}

// With HA running the cluster is left to the pair's hooks, even when its
// tool would refuse.
TEST_F(ClusterUpdateRun, HaRunningSkipsTheCluster)
{
    tool(3, 2);
    a.writeFile("/tmp/.ha.running", "");
    a.writeFile("/tmp/ha_role_active", "");
    RunResult r = update();
    expectCompleted(r, "HA active");
    EXPECT_TRUE(a.toolCalls(kTool).empty()) << allLines(a.toolCalls(kTool));
    EXPECT_FALSE(hasLine(r.syslog, "XQC host")) << log;
}

TEST_F(ClusterUpdateRun, PreparedClusterLetsTheUpdateGoOn)
{
    // The package's preparing program answers 1: the run goes on.
    a.fakeTool(kPackagePrepare, "", 1);
    tool(3, 2);
    RunResult r = update();
    expectCompleted(r, "prepared");
    EXPECT_EQ(a.toolCalls(kPackagePrepare).size(), 1u);
    EXPECT_TRUE(a.toolCalls(kGuest).empty());
    EXPECT_TRUE(hasLine(r.syslog, R"(^xqc\.cpp:\d+ XQC upgrade prepare result\[1\]$)")) << log;
}

TEST_F(ClusterUpdateRun, CompatibleSystemShutsTheGuestsDown)
{
    // A root-owned override makes 7400 compatible.
    a.writeFile(kOverride, "vernum_compatible=7400\ncritnum_compatible=0\n");
    tool(3, 2);
    RunResult r = update();
    expectCompleted(r, "compatible");
    EXPECT_EQ(a.toolCalls(kGuest), std::vector<std::string>{"-S"});
    EXPECT_TRUE(a.toolCalls(kTool).empty());
}

}  // namespace
