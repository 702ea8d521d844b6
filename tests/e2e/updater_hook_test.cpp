// `updater -k pre` and `updater -k post`, end to end in the appliance: the
// installer's own tables.  Without a virtual machine cluster its rows pass,
// and the hooks not in this build answer so.
#include "sandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sandbox::allLines;
using sandbox::hasLine;

constexpr char kProgram[] = "/upd@te/updater";

class HookMode : public ::testing::Test {
protected:
    HookMode() { app.install(UPDATER_BINARY, kProgram); }

    sandbox::RunResult hooks(const char *which) { return app.run({kProgram, "-k", which}, "/"); }

    sandbox::Appliance app;
};

TEST_F(HookMode, PreStopsAtTheFirstFailingHardHook)
{
    app.systemVersion({{"buildnumber", "25000"}});
    auto r = hooks("pre");
    EXPECT_EQ(r.status, 99) << allLines(r.syslog);
    EXPECT_FALSE(hasLine(r.syslog, "XQC")) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, R"(^updater_hook_pre_lib\.cpp:\d+ UpdateRemoteHandleAisLegacy is not available in this build$)"))
        << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, R"(^updater_hook\.cpp:\d+ failed to execute action: 0$)")) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, R"(^updater_hook\.cpp:\d+ upgrade flow is interruptted by hard type pre-hook, err=99$)"))
        << allLines(r.syslog);
    EXPECT_FALSE(hasLine(r.syslog, "UpdateRemoteHandleAis is")) << allLines(r.syslog);
    EXPECT_FALSE(hasLine(r.syslog, "buildnum")) << allLines(r.syslog);
    // The hooks report only through syslog and the exit status.
    EXPECT_FALSE(app.exists("/tmp/update.progress"));
}

TEST_F(HookMode, PostWithoutClusterHasNothingToUndo)
{
    app.systemVersion({{"buildnumber", "25000"}});
    auto r = hooks("post");
    EXPECT_EQ(r.status, 0) << allLines(r.syslog);
    EXPECT_FALSE(hasLine(r.syslog, "post-hook of version")) << allLines(r.syslog);
    EXPECT_FALSE(hasLine(r.syslog, "rollback")) << allLines(r.syslog);
}

// Only a VERSION file that cannot be read is logged; without a build number
// every limited hook counts as due.
TEST_F(HookMode, BuildNumberThatCannotBeRead)
{
    struct Case {
        const char *what;
        bool versionFile;
        bool logged;
    } cases[] = {{"missing", false, true}, {"without buildnumber", true, false}};
    for (const auto &c : cases) {
        app.remove("/etc.defaults/VERSION");
        if (c.versionFile) {
            app.systemVersion({{"majorversion", "7"}});
        }
        auto r = hooks("pre");
        EXPECT_EQ(r.status, 99) << c.what;
        EXPECT_EQ(hasLine(r.syslog, R"(^updater_hook\.cpp:\d+ Failed to get buildnum from /etc\.defaults/VERSION$)"),
                  c.logged)
            << c.what << "\n" << allLines(r.syslog);
    }
}

}  // namespace
