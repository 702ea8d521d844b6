// A failed update run on the one build that needs it takes "orx-upgrade" out
// of the runtime custom list of the package services, end to end.
#include "sandbox.h"
#include "patch_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace {

using e2e::kProgram;

using sandbox::allLines;
using sandbox::hasLine;

constexpr char kBaseDir[] = "/usr/velm/etc/velmservice.d/";
constexpr char kRuntimeDir[] = "/run/velmservice/service/";

std::string base(bool package)
{
    return std::string("{ \"auto_start\": \"yes\", \"init_job_map\": { \"upstart\": [ \"j\" ] }") +
           (package ? ", \"is_package\": \"yes\"" : "") + " }";
}

class FailureReset : public ::testing::Test {
protected:
    FailureReset()
    {
        app.install(UPDATER_BINARY, kProgram);
        app.makeDir("/volume1");
        app.writeFile(std::string(kBaseDir) + "pkga.cfg", base(true));
        app.writeFile(std::string(kBaseDir) + "pkgb.cfg", base(true));
        app.writeFile(std::string(kBaseDir) + "pkgc.cfg", base(true));
        app.writeFile(std::string(kBaseDir) + "system.cfg", base(false));
        app.writeFile(std::string(kBaseDir) + "bad.cfg", "{ \"auto_start\": \"yes\" }");
        for (const auto &[name, text] : runtime) {
            app.writeFile(kRuntimeDir + name + ".cfg", text);
        }
    }

    // A run that the analysis refuses: the system is too old for the patch.
    sandbox::RunResult failedUpdate(const char *build)
    {
        app.systemVersion({{"majorversion", "7"}, {"minorversion", "0"}, {"buildphase", "0"}, {"buildnumber", build}});
        return app.run({kProgram, "-v", "/volume1"}, "/");
    }

    std::string runtimeFile(const std::string &name) { return app.readFile(kRuntimeDir + name + ".cfg"); }

    sandbox::Appliance app;
    const std::map<std::string, std::string> runtime = {
        {"pkga", "{ \"custom\": [ \"orx-upgrade\", \"keep\" ] }"},
        {"pkgb", "{ \"custom\": [ \"orx-upgrade\" ], \"other\": \"x\" }"},
        {"pkgc", "{ \"custom\": [ \"keep\" ] }"},
        {"system", "{ \"custom\": [ \"orx-upgrade\" ] }"},
    };
};

// Compact text of a pretty-printed file, for comparing.
std::string squeeze(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c != ' ' && c != '\n' && c != '\t') {
            out += c;
        }
    }
    return out;
}

TEST_F(FailureReset, OnBuild7135PackageServicesLoseTheEntry)
{
    auto r = failedUpdate("7135");
    ASSERT_NE(r.status, 0) << allLines(r.syslog);
    EXPECT_EQ(squeeze(runtimeFile("pkga")), "{\"custom\":[\"keep\"]}");
    EXPECT_EQ(squeeze(runtimeFile("pkgb")), "{\"other\":\"x\"}");
    EXPECT_EQ(runtimeFile("pkgc"), runtime.at("pkgc"));
    EXPECT_EQ(runtimeFile("system"), runtime.at("system"));
    EXPECT_EQ(app.readFile(std::string(kBaseDir) + "pkga.cfg"), base(true));
    // Listing the services moved the bad base file aside.
    EXPECT_FALSE(app.exists(std::string(kBaseDir) + "bad.cfg"));
    EXPECT_TRUE(app.exists(std::string(kBaseDir) + "error/bad.cfg"));

    std::string code = std::to_string(r.status);
    ASSERT_TRUE(hasLine(r.syslog, R"(^updater_run\.cpp:\d+ Start reset reason for v\.7135 $)")) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, R"(^updater_run\.cpp:\d+ Failed to accomplish the update! \(errno = )" + code + R"(\)$)"))
        << allLines(r.syslog);
    EXPECT_FALSE(hasLine(r.syslog, "Failed to (reset|get info of)")) << allLines(r.syslog);
    EXPECT_EQ(app.readFile("/tmp/update.progress").substr(0, 2 + code.size() + 1), "A:-" + code);
}

TEST_F(FailureReset, OtherBuildsAreLeftAlone)
{
    auto r = failedUpdate("7136");
    ASSERT_NE(r.status, 0) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, R"(^updater_run\.cpp:\d+ No need to reset reason for v\.7136 $)")) << allLines(r.syslog);
    for (const auto &[name, text] : runtime) {
        EXPECT_EQ(runtimeFile(name), text) << name;
    }
    EXPECT_TRUE(app.exists(std::string(kBaseDir) + "bad.cfg"));
}

// A runtime file that cannot be rewritten is logged, the other services are
// still reset, and the run's code stays what it was.
TEST_F(FailureReset, FailedRewriteIsOnlyLogged)
{
    int clean = failedUpdate("7136").status;
    // The entry comes from the base file; in the runtime file's place stands
    // a directory that the new file cannot replace.
    app.writeFile(std::string(kBaseDir) + "pkga.cfg",
                  "{ \"auto_start\": \"yes\", \"init_job_map\": { \"upstart\": [ \"j\" ] }, "
                  "\"is_package\": \"yes\", \"custom\": [ \"orx-upgrade\" ] }");
    app.remove(std::string(kRuntimeDir) + "pkga.cfg");
    app.writeFile(std::string(kRuntimeDir) + "pkga.cfg/x", "");
    auto r = failedUpdate("7135");
    EXPECT_EQ(r.status, clean) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, R"(^updater_run\.cpp:\d+ Failed to reset pkga \[0x2800 \S+:\d+\]$)"))
        << allLines(r.syslog);
    EXPECT_EQ(squeeze(runtimeFile("pkgb")), "{\"other\":\"x\"}");
    EXPECT_TRUE(app.exists(std::string(kRuntimeDir) + "pkga.cfg/x"));
    // No temporary is left beside it.
    for (const auto &entry : std::filesystem::directory_iterator(app.host(kRuntimeDir))) {
        EXPECT_EQ(entry.path().filename().string().find(".cfg."), std::string::npos) << entry.path();
    }
}

}  // namespace
