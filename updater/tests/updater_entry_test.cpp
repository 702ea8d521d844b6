// The settings the options leave, the modes not yet built, and the report
// files, run inside the sandbox appliance: they write fixed paths such as
// "/tmp/update.progress".
#include "updt.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace {

using sandbox::hasLine;

// Runs UPDTMain with the given words in the appliance; the child prints the
// settings it ended with, so the test can look at them.
sandbox::RunResult runMain(sandbox::Appliance &app, std::vector<std::string> words)
{
    return app.runFunction([words]() mutable {
        std::vector<char *> argv;
        for (auto &w : words) {
            argv.push_back(w.data());
        }
        argv.push_back(nullptr);
        int rc = UPDTMain(static_cast<int>(words.size()), argv.data());
        const UpdaterSettings &s = gUpdaterSettings;
        printf("volume=%s\nlanguage=%s\nprogram=%s\ngroup=%d\nsmall=%d\nnet=%d\n", s.volumePath, s.language,
               s.programPath, s.groupUpdate, s.smallUpdate, s.netInstall);
        fflush(stdout);
        return rc & 0xff;
    });
}


TEST(UpdaterOptions, SettingsFromTheCommandLine)
{
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> expect;   // lines that the settings dump must contain
    } cases[] = {
        {{"/upd/updater", "-l", ""}, {"language=enu"}},
        {{"/upd/updater", "-l", "deu_long_name"}, {"language=deu_lon"}},
        {{"/upd/updater", "-v", "/volume2", "-r", "/volume3"}, {"volume=/volume3", "group=0", "small=1"}},
        // Too long for its field: refused, never cut to another name.
        {{"/upd/updater", "-v", "/volume-with-a-name-longer-than-31-chars"}, {"volume=/volume1"}},
        {{"/upd/updater", "-p"}, {"program=/upd/updater"}},
        {{"/upd/updater", "-g", "-v", "/volume2"}, {"volume=/volume2", "group=1"}},
    };
    for (const auto &c : cases) {
        sandbox::Appliance app;
        app.makeDir("/volume2");
        app.makeDir("/volume3");
        auto r = runMain(app, c.words);
        for (const auto &line : c.expect) {
            EXPECT_NE(("\n" + r.out).find("\n" + line + "\n"), std::string::npos) << line << "\n" << r.out;
        }
    }
}

TEST(UpdaterModes, NetworkInstallIgnoresPrecheckAndHooks)
{
    sandbox::Appliance app;
    app.networkInstall(true);
    // The update run starts: the program's directory does not exist here.
    auto r = runMain(app, {"/upd/updater", "-p", "-k", "pre"});
    EXPECT_EQ(r.status, UpdaterExitChdirFailed);
    EXPECT_NE(r.out.find("net=1\n"), std::string::npos);
    EXPECT_EQ(app.readFile("/tmp/update.progress"), "A:-3:      ");
    EXPECT_TRUE(hasLine(r.syslog, R"(updater_run\.cpp:\d+ Failed to accomplish the update! \(errno = 3\))"));
}

TEST(ProgressFile, TextIsRewrittenInPlace)
{
    sandbox::Appliance app;
    auto r = app.runFunction([] {
        UPDTProgressSet('P', 100);
        UPDTProgressSet('C', 0);
        return 0;
    });
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(app.readFile("/tmp/update.progress"), "C:0:        ");

    struct Case {
        char stage;
        int value;
        const char *text;
    } cases[] = {
        {'P', 250, "P:100:      "},
        {'A', -21, "A:-21:      "},
        {'R', 0, "R:0:      "},
        {'A', -2147483647 - 1, "A:-2147483648: "},   // cut at 15 characters
    };
    for (const auto &c : cases) {
        app.remove("/tmp/update.progress");
        app.runFunction([&c] {
            UPDTProgressSet(c.stage, c.value);
            return 0;
        });
        EXPECT_EQ(app.readFile("/tmp/update.progress"), c.text);
    }
}

TEST(UpdateLog, LineFormatAndLongMessages)
{
    sandbox::Appliance app;
    std::string longMessage(4000, 'x');
    auto r = app.runFunction([&longMessage] {
        UPDTLogAppend("Start of the update...");
        UPDTLogAppend(nullptr);
        UPDTLogAppend(longMessage.c_str());
        return 0;
    });
    ASSERT_EQ(r.status, 0);
    std::string log = app.readFile("/var/log/velmupdate.log");
    // "%Y/%m/%d %H:%M:%S", a tab, the message, a newline; the long one whole.
    std::regex stamp("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}");
    size_t first = log.find('\n');
    ASSERT_NE(first, std::string::npos);
    std::string line1 = log.substr(0, first);
    std::string line2 = log.substr(first + 1);
    ASSERT_EQ(line1.size(), 19 + 1 + 22u);
    EXPECT_TRUE(std::regex_match(line1.substr(0, 19), stamp));
    EXPECT_EQ(line1.substr(19), "\tStart of the update...");
    ASSERT_EQ(line2.size(), 19 + 1 + 4000 + 1u);
    EXPECT_TRUE(std::regex_match(line2.substr(0, 19), stamp));
    EXPECT_EQ(line2.substr(19), "\t" + longMessage + "\n");
}

TEST(MessageFile, WritesOneQuotedPair)
{
    sandbox::Appliance app;
    auto r = app.runFunction([] { return UPDTMessageSet("extramsg", "Please upgrade to ORX 2.1 first.") == 0 ? 0 : 1; });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(app.readFile("/tmp/update.message"), "extramsg=\"Please upgrade to ORX 2.1 first.\"");
}

}  // namespace
