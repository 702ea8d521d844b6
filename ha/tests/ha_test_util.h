// Running HA client code in the sandbox appliance and reading back
// what it printed and logged, and laying out the files it reads.
#pragma once

#include "sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace hatest {

// Runs fn in the appliance; what it printed, and its syslog texts in *syslog.
inline std::string runPrinting(sandbox::Appliance &a, const std::function<void()> &fn,
                               std::vector<std::string> *syslog = nullptr)
{
    sandbox::RunResult r = a.runFunction([&fn] {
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

// The lock directory of the appliance, which the kernel host-name reader
// needs for its lock.
inline void lockDir(sandbox::Appliance &a)
{
    a.makeDir("/run/velmsdk/lock");
}

// The kinds of thing that can sit at a path in /tmp.
enum class Planted { Absent, RootFile, UserFile, Link, Directory };

inline const char *plantedName(Planted p)
{
    switch (p) {
    case Planted::Absent: return "absent";
    case Planted::RootFile: return "root-file";
    case Planted::UserFile: return "user-file";
    case Planted::Link: return "link";
    case Planted::Directory: return "directory";
    }
    return "?";
}

// Puts p at path with content (a link points at a root-owned file holding
// it; a user file belongs to uid 1000).
inline void plant(sandbox::Appliance &a, const std::string &path, Planted p, const std::string &content = "",
                  unsigned mode = 0644)
{
    a.remove(path);
    switch (p) {
    case Planted::Absent:
        break;
    case Planted::RootFile:
        a.writeFile(path, content, mode);
        break;
    case Planted::UserFile:
        a.writeFile(path, content, mode);
        if (chown(a.host(path).c_str(), 1000, 1000) != 0) {
            ADD_FAILURE() << "chown " << path;
        }
        break;
    case Planted::Link:
        a.writeFile(path + ".target", content, mode);
        a.symlink(path + ".target", path);
        break;
    case Planted::Directory:
        a.makeDir(path);
        break;
    }
}

}  // namespace hatest
