// The virtual machine cluster checks that no mode of the installer reaches
// on its own (the warnings' soft check) and the version reads, run inside the
// sandbox appliance against fake cluster tools.
#include "updt.h"

#include "sandbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using sandbox::allLines;
using sandbox::hasLine;

void clusterTool(sandbox::Appliance &a, int size, int allStopped)
{
    a.fakeToolScript(XQC_TOOL, "case \"$1\" in\n--cluster-size) exit " + std::to_string(size) +
                                   ";;\n--is-all-vm-stop-in-cluster) exit " + std::to_string(allStopped) +
                                   ";;\nesac\nexit 98\n");
}

// The soft check warns about every cluster with other members, and calls an
// old package an error, where the hard check lets it go on.
TEST(ClusterChecks, SoftAndHardCheckBySize)
{
    struct Case {
        int size;
        int soft;
        int hard;
    } cases[] = {{1, 0, 0}, {255, -1, 0}, {0, 1, -1}, {3, 1, 0}, {2, 1, 0}};
    for (const Case &c : cases) {
        sandbox::Appliance a;
        a.systemVersion({{"buildnumber", "23526"}});
        clusterTool(a, c.size, 0);
        sandbox::RunResult r = a.runFunction([] {
            int soft = XQCPreSoftCheck();
            printf("%d %d", soft, XQCPreHardCheck());
            fflush(stdout);
            return 0;
        });
        EXPECT_EQ(r.out, std::to_string(c.soft) + " " + std::to_string(c.hard)) << "size " << c.size << "\n"
                                                                                  << allLines(r.syslog);
        if (c.size == 3) {
            EXPECT_TRUE(hasLine(r.syslog, R"(^xqc\.cpp:\d+ Cluster has 3 member, need to softcheck$)"));
        }
    }
}

TEST(ClusterChecks, VersionsThatCannotBeReadAndMissingTool)
{
    sandbox::Appliance a;
    sandbox::RunResult r = a.runFunction([] {
        int build = -5, smallfix = -5;
        // No VERSION file: neither check can decide.
        int check = XQCCheckVersionCompatible();
        int hard = XQCPreHardCheck();
        printf("%d %d %d|", check, hard, XQCPreSoftCheck());
        FILE *fp = fopen(UPDT_SYSTEM_VERSION_FILE, "w");
        fputs("buildnumber=\"23600x\"\n", fp);
        fclose(fp);
        int rc = XQCGetVersion(&build, &smallfix);
        printf("%d %d %d|", rc, build, smallfix);
        rc = XQCGetVersion(nullptr, &smallfix);
        printf("%d %d|", rc, XQCGetCompatibleVersion(&build, nullptr));
        XQCGetCompatibleVersion(&build, &smallfix);
        printf("%d %d|", build, smallfix);
        // Compatible, so nothing asks the (missing) tool.
        hard = XQCPreHardCheck();
        printf("%d %d|", hard, XQCPreSoftCheck());
        fp = fopen(UPDT_SYSTEM_VERSION_FILE, "w");
        fputs("buildnumber=\"100\"\n", fp);
        fclose(fp);
        // Incompatible without the tool.
        hard = XQCPreHardCheck();
        int soft = XQCPreSoftCheck();
        printf("%d %d %d", hard, soft, UPDTAnalyzeXQC());
        fflush(stdout);
        return 0;
    });
    EXPECT_EQ(r.out, "1 -1 -1|0 23600 0|-1 -1|23527 0|0 0|-1 -1 57") << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, R"(^xqc\.cpp:\d+ Get buildnumber fail\[0x[0-9A-F]{4} .*\]$)")) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, R"(^xqc\.cpp:\d+ Failed to check compatible version \[1\]$)"));
    EXPECT_TRUE(hasLine(r.syslog, R"(^xqc\.cpp:\d+ error parameter$)"));
    EXPECT_TRUE(hasLine(r.syslog, R"(^xqc\.cpp:\d+ Failed to find upgrade prepare binary$)"));
    EXPECT_FALSE(hasLine(r.syslog, "smallfixnumber fail")) << allLines(r.syslog);
}

TEST(ClusterChecks, ExitCodeOfThePreparation)
{
    struct Case {
        int result, code;
    } cases[] = {{0, 0}, {1, 0}, {2, 56}, {3, 58}, {4, 57}, {-1, 57}, {5, 57}, {255, 57}};
    for (const Case &c : cases) {
        EXPECT_EQ(UPDTXQCExitCode(c.result), c.code) << c.result;
    }
}

}  // namespace
