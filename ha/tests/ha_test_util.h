// Laying out the files HA client code reads in the sandbox appliance.
#pragma once

#include "sandbox.h"
#include "sandbox_print.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace hatest {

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
