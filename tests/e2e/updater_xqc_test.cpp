// The virtual machine cluster checks end to end in the appliance: `updater
// -k pre`, `-k post` and `-p` on a host of a cluster whose tools are fakes
// that log their arguments and exit with chosen statuses.
#include "sandbox.h"
#include "patch_paths.h"
#include "ha_node.h"
#include "rig_script.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

using e2e::kProgram;
using e2e::kReason;
using e2e::kTexts;
using e2e::kXqcGuest;
using e2e::kXqcOverride;
using e2e::kXqcPackagePrepare;
using e2e::kXqcTool;

using sandbox::allLines;
using sandbox::hasLine;

// The key-value file whose "runxqc" key decides whether the cluster row runs at all. The
// constructor writes "yes". Later, "no" skips the row silently, while "YES" still runs it and
// refuses build 23526 with 56.
constexpr char kInfo[] = "/usr/velm/etc/xqc/xqcinfo.conf";
// Its mere presence, written empty, makes the pre hook end with kNextRow on build 23526, which
// otherwise refuses. Neither the cluster tool nor the guest tool is called.
constexpr char kUpgrading[] = "/usr/velm/etc/xqc/incompatible.upgrading";
// An empty file here written by root turns a compatible build incompatible. The foreign-file test
// expects one owned by uid 1000, or a link, to be ignored.
constexpr char kForce[] = "/tmp/.xqc.force.incompatible.upgrade";
// Tried before the package's preparing program and before the tool's preparing option, as
// PreHookChoosesThePreparingProgram checks case by case.
constexpr char kSystemPrepare[] = "/usr/velm/bin/velmxqcupgradeprepare";
constexpr char kClusterText[] = "Stop every virtual machine of the cluster first.";

// Exit statuses of the cluster tool's options; -1: the option is not
// expected (the fake then exits 99).
struct ToolAnswers {
    // The defaults describe a three-member cluster that answers every option with 0. The case
    // names read 1 as a single host, 0 as an unknown size and 255 as an old package.
    int size = 3;
    int allStopped = 0;
    int prepare = 0;
    int rollback = 0;
};

// Each test starts from a fresh appliance with the updater installed, runxqc on, build 23526 and a
// plain fake guest tool. The constructor writes no cluster tool; tests call tool() for that.
class Cluster : public ::testing::Test {
protected:
    Cluster()
    {
        app.install(UPDATER_BINARY, kProgram);
        app.keyValueFile(kInfo, {{"runxqc", "yes"}});
        version("23526", "0");
        app.fakeTool(kXqcGuest);
    }

    // Each call rewrites the whole VERSION as 7.1, phase 0, with only the build and small-fix set
    // by the caller. An empty small-fix, as in the 23528 case, is written as given.
    void version(const std::string &build, const std::string &smallfix)
    {
        app.remove("/etc.defaults/VERSION");
        app.systemVersion({{"majorversion", "7"}, {"minorversion", "1"}, {"buildphase", "0"},
                           {"productversion", "7.1"}, {"buildnumber", build}, {"smallfixnumber", smallfix}});
    }

    void tool(const ToolAnswers &t)
    {
        // A negative answer becomes 99. For example, allStopped=-1 in the single-host precheck
        // case means any call of --is-all-vm-stop-in-cluster would fail, and the test also checks
        // that no such call was made.
        auto status = [](int s) { return std::to_string(s < 0 ? 99 : s); };
        // Rewriting the script replaces every answer of the previous case, so a loop can call this
        // once per case.
        app.fakeToolScript(kXqcTool, e2e::rigScript("xqc_tool.sh", {{"size", status(t.size)},
                                                                    {"all_stopped", status(t.allStopped)},
                                                                    {"prepare", status(t.prepare)},
                                                                    {"rollback", status(t.rollback)}}));
    }

    // A file that another user owns, or a link to a root-owned one.
    void foreign(const std::string &path, const std::string &content, bool asLink)
    {
        // With asLink, the content lives in root's /root/planted and the path is a link to it.
        // Otherwise the file sits at the path and is given to uid and gid 1000. A failed chown
        // records a fatal failure and returns from this helper only.
        if (asLink) {
            app.writeFile("/root/planted", content);
            app.symlink("/root/planted", path);
        } else {
            app.writeFile(path, content);
            ASSERT_EQ(chown(app.host(path).c_str(), 1000, 1000), 0);
        }
    }

    void clearCalls()
    {
        // Removing and remaking the folder empties every fake's call log, so toolCalls shows only
        // the next run's calls.
        app.remove("/.sandbox/calls");
        app.makeDir("/.sandbox/calls");
    }

    sandbox::RunResult run(const std::vector<std::string> &args)
    {
        // Calls are cleared before each run, so a case never sees the calls of the case before.
        // The program runs with "/" as its working directory.
        clearCalls();
        std::vector<std::string> argv{kProgram};
        argv.insert(argv.end(), args.begin(), args.end());
        return app.run(argv, "/");
    }

    // True only when the guest tool was called exactly once with the single argument -S. No call,
    // a second call or another argument gives false.
    bool guestsShutDown() const { return app.toolCalls(kXqcGuest) == std::vector<std::string>{"-S"}; }

    sandbox::Appliance app;
};

// The pre hooks stop after the cluster row when it refuses; when it passes,
// the later rows have nothing to do here and the run ends with 0.
constexpr int kNextRow = 0;

TEST_F(Cluster, PreHookVersionsAndOverride)
{
    struct Case {
        const char *what;
        const char *build, *smallfix;
        const char *override;   // nullptr: no override file; else its lines
        int code;               // 56 prepared and refused, kNextRow compatible
    } cases[] = {
        {"23526 is below the minimum", "23526", "0", nullptr, 56},
        {"23527 without small-fix", "23527", "0", nullptr, kNextRow},
        {"23527 with a small-fix", "23527", "7", nullptr, kNextRow},
        {"23528", "23528", "", nullptr, kNextRow},
        {"override 23527:3, small-fix 2", "23527", "2", "vernum_compatible=23527\ncritnum_compatible=3\n", 56},
        {"override 23527:3, small-fix 3", "23527", "3", "vernum_compatible=23527\ncritnum_compatible=3\n", kNextRow},
        {"override above the build", "25000", "9", "vernum_compatible=25001\ncritnum_compatible=0\n", 56},
        {"override without critnum", "23527", "0", "vernum_compatible=30000\n", kNextRow},
        {"override with an empty critnum", "23527", "0", "vernum_compatible=30000\ncritnum_compatible=\n", kNextRow},
    };
    // The preparing option answers 2 throughout, so each case judged incompatible ends with 56.
    // The sizes test shows the same status for that answer.
    tool({.size = 3, .prepare = 2});
    for (const Case &c : cases) {
        version(c.build, c.smallfix);
        // Removed on every pass so that a case without an override does not inherit the previous
        // case's file.
        app.remove(kXqcOverride);
        if (c.override != nullptr) {
            app.writeFile(kXqcOverride, c.override);
        }
        auto r = run({"-k", "pre"});
        EXPECT_EQ(r.status, c.code) << c.what << "\n" << allLines(r.syslog);
        // A compatible build is expected to log the compatible line, shut the guests down and
        // never call the cluster tool. An incompatible one calls the tool and leaves the guests
        // alone.
        bool compatible = c.code == kNextRow;
        EXPECT_EQ(hasLine(r.syslog, R"(^xqc\.cpp:\d+ New version ORX is compatible with current cluster$)"), compatible)
            << c.what;
        EXPECT_EQ(guestsShutDown(), compatible) << c.what;
        EXPECT_EQ(app.toolCalls(kXqcTool).empty(), compatible) << c.what << "\n" << allLines(app.toolCalls(kXqcTool));
        // The "use compatibility" line is expected only for an override with a non-empty critnum.
        // If vernum_compatible=30000 were used, it would refuse build 23527. Yet both the case
        // without critnum and the case with an empty critnum end with kNextRow, as the plain build
        // check gives.
        bool overrideUsed = c.override != nullptr && std::string(c.override).find("critnum_compatible=\n") ==
                                                             std::string::npos &&
                            std::string(c.override).find("critnum") != std::string::npos;
        EXPECT_EQ(hasLine(r.syslog, R"(^xqc\.cpp:\d+ use compatibility\.record\.overwrite\.qc \d+:\d+$)"),
                  overrideUsed)
            << c.what << "\n" << allLines(r.syslog);
    }
}

TEST_F(Cluster, PreHookClusterSizesAndPreparingResults)
{
    struct Case {
        const char *what;
        int size;
        int prepare;
        int code;
        bool prepared;   // the preparing option ran
        bool guests;
    } cases[] = {
        {"single host", 1, 2, kNextRow, false, true},
        {"old package", 255, 2, 56, true, false},
        {"size unknown", 0, 2, 57, false, false},
        {"three members, prepared", 3, 0, kNextRow, true, false},
        {"prepare answers 1", 3, 1, kNextRow, true, false},
        {"prepare answers 2", 3, 2, 56, true, false},
        {"prepare answers 3", 3, 3, 58, true, false},
        {"prepare answers 5", 3, 5, 57, true, false},
    };
    for (const Case &c : cases) {
        tool({.size = c.size, .prepare = c.prepare});
        auto r = run({"-k", "pre"});
        EXPECT_EQ(r.status, c.code) << c.what << "\n" << allLines(r.syslog);
        EXPECT_EQ(hasLine(app.toolCalls(kXqcTool), "^--orx-upgrade-prepare$"), c.prepared) << c.what;
        EXPECT_EQ(guestsShutDown(), c.guests) << c.what;
        // The member-count line is checked only for the three-member cases. Sizes 1, 255 and 0
        // never log it.
        if (c.size == 3) {
            EXPECT_TRUE(hasLine(r.syslog, R"(^xqc\.cpp:\d+ Cluster has 3 member, need to do upgrade prepare$)"));
        }
        // The result and interruption lines are expected for 56, 58, and for 57 only when
        // preparing ran. "size unknown" ends with 57 before preparing, so it has neither line.
        if (c.code == 56 || c.code == 58 || (c.code == 57 && c.prepared)) {
            EXPECT_TRUE(hasLine(r.syslog, R"(^xqc\.cpp:\d+ XQC upgrade prepare result\[)" +
                                              std::to_string(c.prepare) + R"(\]$)"))
                << c.what;
            EXPECT_TRUE(hasLine(r.syslog, R"(^updater_hook\.cpp:\d+ upgrade flow is interruptted by hard type pre-hook, err=)" +
                                              std::to_string(c.code) + "$"))
                << c.what << "\n" << allLines(r.syslog);
        }
    }
}

TEST_F(Cluster, PreHookChoosesThePreparingProgram)
{
    struct Case {
        const char *what;
        bool system, package, tool;
        int code;
    } cases[] = {
        {"system program first", true, true, true, 58},
        {"package program next", false, true, true, 56},
        {"the tool's option last", false, false, true, 57},
        {"package program without the tool", false, true, false, 56},
        {"no preparing program", false, false, false, 57},
    };
    for (const Case &c : cases) {
        // All three candidates are removed first, so only the case's flags decide which of them
        // exist.
        app.remove(kSystemPrepare);
        app.remove(kXqcPackagePrepare);
        app.remove(kXqcTool);
        if (c.system) {
            // The three candidates exit with different statuses: the system program with 3, the
            // package's with 2, and the tool's option with 5. By the sizes test, these give 58, 56
            // and 57, so the run's status alone shows which candidate ran.
            app.fakeTool(kSystemPrepare, "", 3);
        }
        if (c.package) {
            app.fakeTool(kXqcPackagePrepare, "", 2);
        }
        if (c.tool) {
            tool({.size = 3, .prepare = 5});
        }
        auto r = run({"-k", "pre"});
        EXPECT_EQ(r.status, c.code) << c.what << "\n" << allLines(r.syslog);
        EXPECT_EQ(app.toolCalls(kSystemPrepare).size(), c.system ? 1u : 0u) << c.what;
        EXPECT_EQ(app.toolCalls(kXqcPackagePrepare).size(), !c.system && c.package ? 1u : 0u) << c.what;
        EXPECT_EQ(hasLine(app.toolCalls(kXqcTool), "^--orx-upgrade-prepare$"), !c.system && !c.package && c.tool)
            << c.what;
        if (c.system || c.package) {
            // The chosen program gets no arguments, so its call log holds one empty line.
            EXPECT_EQ(app.toolCalls(c.system ? kSystemPrepare : kXqcPackagePrepare), std::vector<std::string>{""});
        }
        EXPECT_EQ(hasLine(r.syslog, R"(^xqc\.cpp:\d+ Failed to find upgrade prepare binary$)"),
                  !c.system && !c.package && !c.tool)
            << c.what;
    }
}

TEST_F(Cluster, PreHookForceFileAndIncompatibleUpgrading)
{
    // Build 25000 is above the 23527 that the version test shows as compatible.
    version("25000", "0");
    // The force file makes a compatible system incompatible.
    tool({.size = 3, .prepare = 2});
    app.writeFile(kForce, "");
    auto r = run({"-k", "pre"});
    EXPECT_EQ(r.status, 56) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, R"(^xqc\.cpp:\d+ New version ORX is INCOMPATIBLE$)"));
    // With a single host the guests are shut down instead.
    tool({.size = 1, .prepare = 2});
    r = run({"-k", "pre"});
    EXPECT_EQ(r.status, kNextRow) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, R"(^xqc\.cpp:\d+ New version ORX is incompatible but is in single host mode$)"));
    EXPECT_TRUE(guestsShutDown());
    // With a single host, only the size is asked; no preparing option is called.
    EXPECT_EQ(app.toolCalls(kXqcTool), std::vector<std::string>{"--cluster-size"});
    app.remove(kForce);

    // Already under an incompatible upgrade: nothing is run.
    version("23526", "0");
    tool({.size = 3, .prepare = 2});
    // Build 23526 alone ends with 56, as the version test's first case shows. The kNextRow
    // expected here therefore comes from this file.
    app.writeFile(kUpgrading, "");
    r = run({"-k", "pre"});
    EXPECT_EQ(r.status, kNextRow) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, R"(^xqc\.cpp:\d+ Cluster is already under incompatible upgrading\.\.\.$)"));
    EXPECT_TRUE(app.toolCalls(kXqcTool).empty());
    EXPECT_TRUE(app.toolCalls(kXqcGuest).empty());
    app.remove(kUpgrading);

    // "runxqc" not "yes": the cluster row passes without a word.
    app.keyValueFile(kInfo, {{"runxqc", "no"}});
    r = run({"-k", "pre"});
    EXPECT_EQ(r.status, kNextRow);
    // No line in the log may contain XQC, so the row neither logs nor runs anything.
    EXPECT_FALSE(hasLine(r.syslog, "XQC")) << allLines(r.syslog);
    app.keyValueFile(kInfo, {{"runxqc", "YES"}});
    r = run({"-k", "pre"});
    EXPECT_EQ(r.status, 56) << allLines(r.syslog);
}

TEST_F(Cluster, ForeignForceAndOverrideFilesAreIgnored)
{
    tool({.size = 3, .prepare = 2});
    for (bool asLink : {false, true}) {
        const char *what = asLink ? "link" : "user's file";
        // Would make a compatible system incompatible.
        version("25000", "0");
        // Both paths are cleared first, so the planted file and its link are made afresh on each
        // pass.
        app.remove(kForce);
        app.remove("/root/planted");
        foreign(kForce, "", asLink);
        auto r = run({"-k", "pre"});
        // The foreign force file is not heeded: build 25000 stays compatible and the guests are
        // shut down.
        EXPECT_EQ(r.status, kNextRow) << what << "\n" << allLines(r.syslog);
        EXPECT_TRUE(guestsShutDown()) << what;
        app.remove(kForce);
        app.remove("/root/planted");
        // Would make an incompatible system compatible.
        version("23526", "0");
        // Version 100 would admit build 23526 if the override were used. The expected 56 and the
        // missing "use compatibility" line show that it is not.
        foreign(kXqcOverride, "vernum_compatible=100\ncritnum_compatible=0\n", asLink);
        r = run({"-k", "pre"});
        EXPECT_EQ(r.status, 56) << what << "\n" << allLines(r.syslog);
        EXPECT_FALSE(hasLine(r.syslog, "use compatibility")) << what;
        app.remove(kXqcOverride);
    }
}

TEST_F(Cluster, PreHookOnHaNodes)
{
    tool({.size = 3, .prepare = 2});
    // A passive node skips the cluster row and ends with kNextRow without asking the tool.
    sandbox::haNode(app, false);
    auto r = run({"-k", "pre"});
    EXPECT_EQ(r.status, kNextRow) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, R"(^updater_hook_pre_lib\.cpp:\d+ Passvie node for DUO, skip virtualization analyze$)"));
    EXPECT_TRUE(app.toolCalls(kXqcTool).empty());
    // The HA marker from the previous call stays in place. This call adds the active marker, so
    // the row runs again and refuses build 23526 with 56.
    sandbox::haNode(app);
    r = run({"-k", "pre"});
    EXPECT_EQ(r.status, 56) << allLines(r.syslog);
    EXPECT_FALSE(hasLine(r.syslog, "Passvie"));
}

TEST_F(Cluster, PostHookRollsThePreparationBack)
{
    struct Case {
        const char *what;
        bool tool;
        int status;
        bool failed;
    } cases[] = {{"rolled back", true, 0, false}, {"tool refuses", true, 4, true}, {"no tool", false, 0, true}};
    for (const Case &c : cases) {
        // Removed on every pass, so the "no tool" case finds no tool left over from an earlier
        // case.
        app.remove(kXqcTool);
        if (c.tool) {
            tool({.rollback = c.status});
        }
        auto r = run({"-k", "post"});
        // The post hook ends with 0 even when rolling back fails; only the log lines tell the
        // cases apart.
        EXPECT_EQ(r.status, 0) << c.what;
        if (c.tool) {
            EXPECT_EQ(app.toolCalls(kXqcTool), std::vector<std::string>{"--orx-upgrade-prepare-rollback"}) << c.what;
            EXPECT_TRUE(hasLine(r.syslog, R"(^xqc\.cpp:\d+ XQC upgrade prepare rollback result\[)" +
                                              std::to_string(c.status) + R"(\]$)"))
                << c.what << "\n" << allLines(r.syslog);
        } else {
            EXPECT_TRUE(hasLine(r.syslog, R"(^xqc\.cpp:\d+ Failed to exec /var/packages/Hypervale/target/bin/velmxqctool, file not exist$)"))
                << allLines(r.syslog);
        }
        // The tool's answer of 4 and the missing tool both show up as ret -1 here.
        EXPECT_EQ(hasLine(r.syslog, R"(^updater_hook_post_lib\.cpp:\d+ Failed to rollback upgrade prepare, ret: -1$)"),
                  c.failed)
            << c.what << "\n" << allLines(r.syslog);
        EXPECT_EQ(hasLine(r.syslog, R"(^updater_hook\.cpp:\d+ post-hook of version 0 failed)"), c.failed) << c.what;
    }
}

// -p: the cluster refuses while it is unhealthy or machines still run.
TEST_F(Cluster, PrecheckAsksWhetherAllMachinesAreStopped)
{
    // Written so that the precheck can run on this appliance; kTexts supplies the text that the
    // refusal's reason file must carry.
    app.systemInfo({{"unique", "orx_x86_64_nas4bay"}, {"os_name", "ORX"}});
    app.keyValueFile(kTexts, {{"qmv_incompatible_upgrade_suggest", kClusterText}});
    // Every later check passes; without a patch VERSION the warnings cannot run.
    constexpr int kLaterChecks = 62;
    struct Case {
        const char *what;
        int size;
        int allStopped;
        int code;
        const char *message;
    } cases[] = {
        {"all stopped", 3, 0, kLaterChecks, nullptr},
        {"not healthy", 3, 1, 62, "Cluster is not health during precheck"},
        {"machines running", 3, 2, 62, "Some vm are still running during precheck"},
        {"old package", 3, 255, kLaterChecks, "Old package version, skip check all vm stop"},
        {"unknown status", 3, 7, kLaterChecks, "Unknown error 7 during precheck vm stop"},
        {"single host", 1, -1, kLaterChecks, nullptr},
        {"old package size", 255, -1, kLaterChecks, "Old package version, skip check cluster size"},
        {"size unknown", 0, -1, kLaterChecks, "Failed to check cluster size"},
    };
    for (const Case &c : cases) {
        tool({.size = c.size, .allStopped = c.allStopped});
        app.remove(kReason);
        auto r = run({"-p"});
        // Passing cases also end with 62, the same status as a refusal. The reason file and the
        // log lines are what tell a refusal apart.
        EXPECT_EQ(r.status, c.code) << c.what << "\n" << allLines(r.syslog);
        if (c.message != nullptr) {
            EXPECT_TRUE(hasLine(r.syslog, std::string(R"(^xqc\.cpp:\d+ )") + c.message + "$"))
                << c.what << "\n" << allLines(r.syslog);
        }
        // The all-stopped option is asked only when the size is 3. With sizes 1, 255 and 0 the
        // answer is -1, so the tool would exit 99 if it were called.
        EXPECT_EQ(hasLine(app.toolCalls(kXqcTool), "^--is-all-vm-stop-in-cluster$"), c.allStopped >= 0) << c.what;
        // Only answers 1 and 2 write "can_continue=no" with the kTexts text. In every other case
        // the file stays root's own and empty.
        if (c.allStopped == 1 || c.allStopped == 2) {
            EXPECT_EQ(app.readFile(kReason), std::string("can_continue=no\nreason=") + kClusterText + "\n")
                << c.what;
            EXPECT_TRUE(hasLine(r.syslog, R"(^updater_util\.cpp:\d+ qmv related check fail )" +
                                              std::to_string(c.allStopped) + R"(\.$)"))
                << c.what;
        } else {
            EXPECT_EQ(sandbox::fileForm(app, kReason), sandbox::kRootsOwnFile) << c.what;
            EXPECT_EQ(app.readFile(kReason), "") << c.what;
        }
        // The unknown-error line is expected for answer 7 and for size 0 only. Both 255 cases skip
        // their check without it.
        bool unknown = c.allStopped == 7 || c.size == 0;
        EXPECT_EQ(hasLine(r.syslog, R"(^updater_util\.cpp:\d+ Unknown error -1 when precheck$)"), unknown)
            << c.what << "\n" << allLines(r.syslog);
        // The check prepares nothing.
        EXPECT_FALSE(hasLine(app.toolCalls(kXqcTool), "prepare")) << c.what;
    }
    // A passive HA node is not checked at all.
    sandbox::haNode(app, false);
    // Even with running machines reported, a passive node ends with 0 and never calls the tool.
    tool({.size = 3, .allStopped = 2});
    auto r = run({"-p"});
    EXPECT_EQ(r.status, 0) << allLines(r.syslog);
    EXPECT_TRUE(app.toolCalls(kXqcTool).empty());
}

}  // namespace
