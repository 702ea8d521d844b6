// The system status dump with stand-ins for the dump tool.
#include "velm.h"

#include "sandbox_print.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr char kTool[] = "/usr/velm/sbin/velm_system_dump";

// A missing tool, or any exit status such as 0 or 7, gives 0 with nothing logged. Only a tool
// killed by a signal gives a negative result and the failure message.
TEST(SysStatusDump, AnyExitStatusIsSuccessButNotASignal)
{
    struct Case {
        const char *what;
        const char *body;   // nullptr: no tool at all
        bool negative;
    };
    const Case cases[] = {
        {"missing tool", nullptr, false},
        {"exit 0", "exit 0", false},
        {"exit 7", "exit 7", false},
        {"killed", "kill -KILL $$", true},
    };
    for (const Case &c : cases) {
        // A fresh appliance per case keeps one case's tool and call record away from the next.
        sandbox::Appliance a;
        if (c.body != nullptr) {
            a.fakeToolScript(kTool, c.body);
        }
        std::vector<std::string> log;
        std::string out = sandbox::runPrinting(a, [] { printf("%d\n", VELMSysStatusDump()); }, &log);
        if (c.negative) {
            EXPECT_LT(std::stoi(out), 0) << c.what;
        } else {
            EXPECT_EQ(out, "0\n") << c.what;
        }
        EXPECT_EQ(sandbox::logged(log, std::string("QARNCExecl(") + kTool + ") failed"), c.negative)
            << c.what << sandbox::allLines(log);
        if (c.body != nullptr) {
            // When the tool exists it is run once, with the single argument DState.
            EXPECT_EQ(a.toolCalls(kTool), std::vector<std::string>{"DState"}) << c.what;
        }
    }
}

}  // namespace
