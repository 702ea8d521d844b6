// The syslog checks of the device tests: the texts that a run was to log,
// checked together, each on its own.
#pragma once

#include "sandbox_print.h"

#include <initializer_list>
#include <string>
#include <vector>

// The texts of want that no syslog text holds, in their order: none (the
// empty list, kAllLogged) when each of them was logged.
inline std::vector<std::string> notLogged(const std::vector<std::string> &syslog,
                                          std::initializer_list<const char *> want)
{
    std::vector<std::string> missing;
    for (const char *text : want) {
        if (!sandbox::logged(syslog, text)) {
            missing.emplace_back(text);
        }
    }
    return missing;
}

inline const std::vector<std::string> kAllLogged;
