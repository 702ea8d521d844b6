// The update run on a host of a virtual machine cluster: after a passing
// analysis the cluster prepares for the new system, and a refusal ends the
// run in stage A before any disk is touched.  The appliance is a whole
// update's (boot partitions, root partition, volume, patch of 7500 over a
// system at 7400), the cluster's tools are fakes.
#include "update_rig.h"
#include "patch_paths.h"
#include "ha_node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using e2e::kXqcGuest;
using e2e::kXqcOverride;
using e2e::kXqcPackagePrepare;
using e2e::kXqcTool;


class ClusterUpdateRun : public ::testing::Test, public Rig {
protected:
    ClusterUpdateRun()
    {
        a.keyValueFile("/usr/velm/etc/xqc/xqcinfo.conf", {{"runxqc", "yes"}});
        a.fakeTool(kXqcGuest);
    }

    void tool(int size, int prepare)
    {
        a.fakeToolScript(kXqcTool, e2e::rigScript("xqc_tool.sh", {{"size", std::to_string(size)},
                                                                  {"all_stopped", ""},
                                                                  {"prepare", std::to_string(prepare)},
                                                                  {"rollback", ""}}));
    }

    // Each run's tool calls only.
    RunResult update()
    {
        a.remove("/.sandbox/calls");
        a.makeDir("/.sandbox/calls");
        return Rig::update();
    }

    void expectCompleted(const RunResult &r, const std::string &what)
    {
        EXPECT_EQ(r.status, 0) << what << "\n" << log_;
        EXPECT_EQ(progressText(a), "R:0:") << what;
        EXPECT_EQ(a.diskReadFile("velmboot2", "zImage"), kNewImages.at("zImage")) << what;
        EXPECT_FALSE(hasLine(r.syslog, "fail to analyze xqc")) << what;
    }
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
        EXPECT_EQ(r.status, c.code) << c.what << "\n" << log_;
        EXPECT_EQ(progressText(a), "A:-" + std::to_string(c.code) + ":") << c.what;
        EXPECT_TRUE(hasLine(r.syslog, R"(^updater_run\.cpp:\d+ fail to analyze xqc, error = )" +
                                          std::to_string(c.code) + "$"))
            << c.what << "\n" << log_;
        EXPECT_TRUE(hasLine(r.syslog, R"(Failed to accomplish the update! \(errno = )" + std::to_string(c.code)))
            << c.what;
        EXPECT_EQ(bootFiles(), before) << c.what;
        EXPECT_FALSE(a.exists(std::string(kVolume) + "/VelmUpgrade.tar")) << c.what;
        EXPECT_EQ(a.readKernelEntry("velm_install_flag"), "0") << c.what;
    }
    // Without any preparing program.
    a.remove(kXqcTool);
    RunResult r = update();
    EXPECT_EQ(r.status, 57) << log_;
    EXPECT_TRUE(hasLine(r.syslog, R"(^xqc\.cpp:\d+ Failed to find upgrade prepare binary$)")) << log_;
}

// With HA running the cluster is left to the pair's hooks, even when its
// tool would refuse.
TEST_F(ClusterUpdateRun, HaRunningSkipsTheCluster)
{
    tool(3, 2);
    sandbox::haNode(a);
    RunResult r = update();
    expectCompleted(r, "HA active");
    EXPECT_TRUE(a.toolCalls(kXqcTool).empty()) << allLines(a.toolCalls(kXqcTool));
    EXPECT_FALSE(hasLine(r.syslog, "XQC host")) << log_;
}

TEST_F(ClusterUpdateRun, PreparedClusterLetsTheUpdateGoOn)
{
    // The package's preparing program answers 1: the run goes on.
    a.fakeTool(kXqcPackagePrepare, "", 1);
    tool(3, 2);
    RunResult r = update();
    expectCompleted(r, "prepared");
    EXPECT_EQ(a.toolCalls(kXqcPackagePrepare).size(), 1u);
    EXPECT_TRUE(a.toolCalls(kXqcGuest).empty());
    EXPECT_TRUE(hasLine(r.syslog, R"(^xqc\.cpp:\d+ XQC upgrade prepare result\[1\]$)")) << log_;
}

TEST_F(ClusterUpdateRun, CompatibleSystemShutsTheGuestsDown)
{
    // A root-owned override makes 7400 compatible.
    a.writeFile(kXqcOverride, "vernum_compatible=7400\ncritnum_compatible=0\n");
    tool(3, 2);
    RunResult r = update();
    expectCompleted(r, "compatible");
    EXPECT_EQ(a.toolCalls(kXqcGuest), std::vector<std::string>{"-S"});
    EXPECT_TRUE(a.toolCalls(kXqcTool).empty());
}

}  // namespace
