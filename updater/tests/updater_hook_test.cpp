// The hook runner over tables of the tests' own and over the installer's
// rows, run in the sandbox appliance (the runner forks and logs to syslog).
#include "updt.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <syslog.h>
#include <vector>

namespace {

using sandbox::allLines;
using sandbox::hasLine;

// A row's action that logs "test action <letter> ran" and returns result.
template <char Letter, int Result>
int action()
{
    // The tests find this line in the syslog to tell which row's action was called. The letter
    // names the row, whatever it returns.
    syslog(LOG_ERR, "test action %c ran", Letter);
    return Result;
}
// Each instantiation is a plain function pointer, so it fits a row's action field. fails7 logs
// "test action F ran" and returns 7.
constexpr auto ranA = action<'A', 0>;
constexpr auto ranB = action<'B', 0>;
constexpr auto ranC = action<'C', 0>;
constexpr auto fails7 = action<'F', 7>;
// Logs nothing and returns -1. The row cases below expect 255 for it when run through a table, and
// -1 when it ends by signal.
int failsMinus1()
{
    return -1;
}
// The core size limit is set to zero so the crash leaves no core file. The handler is reset to
// SIG_DFL so the signal takes its default action and ends the process. For SIGKILL the sigaction
// call fails, but raise still ends the process.
void dieBy(int sig)
{
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}
int crashes()
{
    // The return below is never reached. The test expects the runner to report -1 for a process
    // ended this way.
    dieBy(SIGSEGV);
    return 0;
}
int killsItself()
{
    dieBy(SIGKILL);
    return 0;
}

// Runs fn in a fresh appliance: what it printed and what it logged.
struct HookOutcome {
    // Everything fn printed to stdout in the appliance.
    std::string out;
    // Every line fn logged to syslog in the appliance, in order.
    std::vector<std::string> syslog;
};

HookOutcome inAppliance(const std::function<void()> &fn)
{
    sandbox::Appliance app;
    // fflush writes out whatever printf still holds in its buffer, so out has it before the
    // function ends.
    auto r = app.runFunction([&fn] {
        fn();
        fflush(stdout);
        return 0;
    });
    // A nonzero status fails the test and shows err, but the outcome is still returned so later
    // checks can report too.
    EXPECT_EQ(r.status, 0) << r.err;
    return {r.out, r.syslog};
}

// N is deduced from the array, so the row count passed always matches the table.
template <size_t N>
int runRows(const HookRecord (&rows)[N], int pre, unsigned build)
{
    return UPDTHookRunRows(rows, N, pre, build);
}

// A row with limit 0 runs at every build. A limited row runs while build is at or below its limit.
// At 23723, B (23722) is skipped and C (25000) runs. At 25001 only A runs.
TEST(HookRunner, LimitsDecideWhichRowsRun)
{
    static const HookRecord rows[] = {
        {0, ranA, HookKindHard},
        {23722, ranB, HookKindSoft},
        {25000, ranC, HookKindHard},
    };
    struct Case {
        unsigned build;
        // Whether rows B and C must run at this build.
        bool b, c;
    } cases[] = {
        {0, true, true}, {23722, true, true}, {23723, false, true}, {25000, false, true}, {25001, false, false},
    };
    for (const auto &c : cases) {
        HookOutcome o = inAppliance([&c] { printf("%d\n", runRows(rows, 1, c.build)); });
        std::string what = "build " + std::to_string(c.build) + "\n" + allLines(o.syslog);
        EXPECT_EQ(o.out, "0\n") << what;
        EXPECT_TRUE(hasLine(o.syslog, "^test action A ran$")) << what;
        EXPECT_EQ(hasLine(o.syslog, "^test action B ran$"), c.b) << what;
        EXPECT_EQ(hasLine(o.syslog, "^test action C ran$"), c.c) << what;
        // Only limited rows that run say so.
        EXPECT_EQ(hasLine(o.syslog, R"(^updater_hook\.cpp:\d+ execute hook action for version: 23722$)"), c.b) << what;
        EXPECT_EQ(hasLine(o.syslog, R"(^updater_hook\.cpp:\d+ execute hook action for version: 25000$)"), c.c) << what;
        // A row without a limit never logs the "execute hook action" line.
        EXPECT_FALSE(hasLine(o.syslog, "execute hook action for version: 0$")) << what;
    }
}

TEST(HookRunner, FailuresByKindAndTable)
{
    struct Case {
        const char *what;
        std::vector<HookRecord> rows;
        // 1 runs the rows as a pre table, 0 as a post table. A failing hard pre row stops the
        // table and its error is returned. A failing post row is logged and the table goes on,
        // returning 0.
        int pre;
        int result;
        std::vector<std::string> lines;    // must be logged
        std::vector<std::string> absent;   // must not be
    } cases[] = {
        {"hard row fails",
         {{0, ranA, HookKindHard}, {0, fails7, HookKindHard}, {0, ranC, HookKindHard}},
         1,
         7,
         {"^test action A ran$", R"(^updater_hook\.cpp:\d+ failed to execute action: 0$)",
          R"(^updater_hook\.cpp:\d+ upgrade flow is interruptted by hard type pre-hook, err=7$)"},
         {"test action C ran"}},
        {"soft row fails",
         {{23722, fails7, HookKindSoft}, {0, ranC, HookKindHard}},
         1,
         0,
         {"^test action F ran$", R"(^updater_hook\.cpp:\d+ failed to execute action: 23722$)", "^test action C ran$"},
         {"interruptted"}},
        {"hard row returns -1",
         {{0, failsMinus1, HookKindHard}, {0, ranC, HookKindHard}},
         1,
         255,
         {R"(^updater_hook\.cpp:\d+ upgrade flow is interruptted by hard type pre-hook, err=255$)"},
         {"test action C ran"}},
        {"post row returns -1",
         {{0, failsMinus1, HookKindHard}, {0, ranC, HookKindHard}},
         0,
         0,
         {R"(^updater_hook\.cpp:\d+ post-hook of version 0 failed, err=255$)", "^test action C ran$"},
         {"interruptted"}},
        {"post row fails with a limit",
         {{25000, fails7, HookKindHard}},
         0,
         0,
         {R"(^updater_hook\.cpp:\d+ post-hook of version 25000 failed, err=7$)"},
         {}},
        {"an empty action ends the table",
         {{0, ranA, HookKindHard}, {0, nullptr, HookKindHard}, {0, fails7, HookKindHard}},
         1,
         0,
         {"^test action A ran$"},
         {"test action F ran"}},
    };
    for (const auto &c : cases) {
        // Build 0 is at or below every limit in these cases, so limited rows run too.
        HookOutcome o = inAppliance([&c] { printf("%d\n", UPDTHookRunRows(c.rows.data(), c.rows.size(), c.pre, 0)); });
        std::string what = std::string(c.what) + "\n" + allLines(o.syslog);
        // The -1 case prints 255: the runner hands back -1 as its low eight bits.
        EXPECT_EQ(o.out, std::to_string(c.result) + "\n") << what;
        for (const auto &line : c.lines) {
            EXPECT_TRUE(hasLine(o.syslog, line)) << line << "\n" << what;
        }
        for (const auto &line : c.absent) {
            EXPECT_FALSE(hasLine(o.syslog, line)) << line << "\n" << what;
        }
    }
}

// A hook that crashed or was killed did not do its work.
TEST(HookRunner, HookEndedBySignalFails)
{
    struct Case {
        // A hook that ends its own process by the given signal, and that signal.
        HookAction action;
        int signal;
    } cases[] = {{crashes, SIGSEGV}, {killsItself, SIGKILL}};
    for (const auto &c : cases) {
        HookOutcome o = inAppliance([&c] {
            // The rows are built inside the lambda so they exist in the appliance's process.
            HookRecord rows[] = {{0, c.action, HookKindHard}, {0, ranC, HookKindHard}};
            printf("action=%d\n", UPDTHookRunAction(c.action));
            printf("pre=%d\n", runRows(rows, 1, 0));
            printf("post=%d\n", runRows(rows, 0, 0));
        });
        std::string what = "signal " + std::to_string(c.signal) + "\n" + allLines(o.syslog);
        // A hard pre row ended by a signal stops the table with -1. As a post row it is only
        // logged, so ranC still runs and the result is 0.
        EXPECT_EQ(o.out, "action=-1\npre=-1\npost=0\n") << what;
        EXPECT_TRUE(hasLine(o.syslog, R"(^updater_hook\.cpp:\d+ hook process \d+ ended by signal )" +
                                          std::to_string(c.signal) + " "))
            << what;
        EXPECT_TRUE(hasLine(o.syslog, "interruptted by hard type pre-hook, err=-1$")) << what;
        EXPECT_TRUE(hasLine(o.syslog, "post-hook of version 0 failed, err=-1$")) << what;
    }
}

// A null record or a null action gives -1. The runner logs "bad parameter" and never forks.
TEST(HookRunner, MissingRecordOrAction)
{
    HookOutcome o = inAppliance([] {
        printf("%d %d\n", UPDTHookExecute(nullptr, 0), UPDTHookRunAction(nullptr));
    });
    EXPECT_EQ(o.out, "-1 -1\n");
    EXPECT_TRUE(hasLine(o.syslog, R"(^updater_hook\.cpp:\d+ bad parameter$)")) << allLines(o.syslog);
}

// The vault row (soft) and the page-table-isolation row (hard) of the
// installer's pre table, at and above their limits, in an appliance without
// boot partition and without HA: the vault cannot be mounted (-1, 255), the
// page-table-isolation hook has nothing to do (0).
TEST(HookTable, LimitedRowsAtAndAboveTheirLimits)
{
    struct Case {
        // Index into the installer's pre table.
        int row;
        unsigned build;
        bool runs;
        int result;
        const char *line;   // the hook's own line when it runs
    } cases[] = {
        {4, 23722, true, 255, R"(^updater_hook_pre_lib\.cpp:\d+ UpdateVelmPKIVaultKey fail \(open\)$)"},
        {4, 23723, false, 0, R"(^updater_hook_pre_lib\.cpp:\d+ UpdateVelmPKIVaultKey fail \(open\)$)"},
        {5, 25000, true, 0, nullptr},
        {5, 25001, false, 0, nullptr},
    };
    // The cases rely on row 4 being soft and row 5 hard, so those kinds are checked first.
    EXPECT_EQ(gHookTable.pre[4].kind, HookKindSoft);
    EXPECT_EQ(gHookTable.pre[5].kind, HookKindHard);
    for (const auto &c : cases) {
        // The row goes straight to UPDTHookExecute with the case's build, outside any table run.
        HookOutcome o = inAppliance([&c] { printf("%d\n", UPDTHookExecute(&gHookTable.pre[c.row], c.build)); });
        // The row is shown numbered from 1.
        std::string what = "row " + std::to_string(c.row + 1) + " at " + std::to_string(c.build) + "\n" +
                           allLines(o.syslog);
        EXPECT_EQ(o.out, std::to_string(c.result) + "\n") << what;
        // The limit is read from the table, so the log patterns follow the row's own maxBuild. It
        // equals the case's build in the cases that run.
        std::string limit = std::to_string(gHookTable.pre[c.row].maxBuild);
        EXPECT_EQ(hasLine(o.syslog, R"(^updater_hook\.cpp:\d+ execute hook action for version: )" + limit + "$"),
                  c.runs)
            << what;
        if (c.line != nullptr) {
            EXPECT_EQ(hasLine(o.syslog, c.line), c.runs) << what;
        }
        // The failure line is logged exactly when the result is nonzero. Here that is only the
        // vault row at its limit, with 255.
        EXPECT_EQ(hasLine(o.syslog, R"(^updater_hook\.cpp:\d+ failed to execute action: )" + limit + "$"),
                  c.result != 0)
            << what;
        if (!c.runs) {
            // A row above its limit logs nothing at all, not even from the runner.
            EXPECT_TRUE(o.syslog.empty()) << what;
        }
    }
}

}  // namespace
