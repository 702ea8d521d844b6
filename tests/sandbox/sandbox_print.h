// Running a piece of library code in the sandbox appliance and reading back
// what it printed and logged.
#pragma once

#include "sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace sandbox {

// Runs fn in the appliance; what it printed, and its syslog texts in *syslog.
inline std::string runPrinting(Appliance &a, const std::function<void()> &fn,
                               std::vector<std::string> *syslog = nullptr)
{
    RunResult r = a.runFunction([&fn] {
        fn();
        fflush(stdout);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    if (syslog != nullptr) {
        *syslog = r.syslog;
    }
    return r.out;
}

// Whether some syslog text holds text.
inline bool logged(const std::vector<std::string> &syslog, const std::string &text)
{
    return std::any_of(syslog.begin(), syslog.end(),
                       [&text](const std::string &line) { return line.find(text) != std::string::npos; });
}

}  // namespace sandbox
