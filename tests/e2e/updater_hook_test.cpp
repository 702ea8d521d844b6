// `updater -k pre` and `updater -k post`, end to end in the appliance: the
// installer's own tables on an appliance without a virtual machine cluster,
// HA or boot disk, where every hard row has nothing to do.
#include "sandbox.h"
#include "patch_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using e2e::kProgram;

using sandbox::allLines;
using sandbox::hasLine;


class HookMode : public ::testing::Test {
protected:
    HookMode() { app.install(UPDATER_BINARY, kProgram); }

    sandbox::RunResult hooks(const char *which) { return app.run({kProgram, "-k", which}, "/"); }

    sandbox::Appliance app;
};

TEST_F(HookMode, PreRunsTheRowsItsBuildAllows)
{
    // At 25000 only the page-table-isolation row of the limited ones is due;
    // at 23000 the vault row too, whose failure (no boot disk) is soft.
    struct Case {
        const char *build;
        bool vaultRow;
    } cases[] = {{"25000", false}, {"23000", true}};
    for (const auto &c : cases) {
        app.systemVersion({{"buildnumber", c.build}});
        auto r = hooks("pre");
        EXPECT_EQ(r.status, 0) << c.build << "\n" << allLines(r.syslog);
        EXPECT_TRUE(hasLine(r.syslog, R"(^updater_hook\.cpp:\d+ execute hook action for version: 25000$)"))
            << allLines(r.syslog);
        EXPECT_EQ(hasLine(r.syslog, R"(^updater_hook\.cpp:\d+ failed to execute action: 23722$)"), c.vaultRow)
            << allLines(r.syslog);
        EXPECT_FALSE(hasLine(r.syslog, "interruptted")) << allLines(r.syslog);
        EXPECT_FALSE(hasLine(r.syslog, "not available")) << allLines(r.syslog);
        // The hooks report only through syslog and the exit status.
        EXPECT_FALSE(app.exists("/tmp/update.progress"));
    }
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
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(hasLine(r.syslog, R"(^updater_hook\.cpp:\d+ Failed to get buildnum from /etc\.defaults/VERSION$)"),
                  c.logged)
            << c.what << "\n" << allLines(r.syslog);
    }
}

}  // namespace
