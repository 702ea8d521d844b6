// What a good run passes, recorded from the run itself once per test
// program: its test points in order (and, in the rigs that wrap them, its
// outside calls).  The rows that kill, freeze or disturb a run at its points
// and calls draw from the recording which exist: the sweep's rows are every
// point and call of it, and a test command's list of rows, a choice of
// them, is checked against it, so that a point the run gains has its rows
// or fails a test.  What a row expects of the run stays written with the
// row.
#pragma once

#include "staged_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// A point the nth time the run reaches it.
using PointAt = std::pair<std::string, int>;

// The points of a run in order, each with the number of times it has been
// reached.
inline std::vector<PointAt> numberedPoints(const std::vector<std::string> &points)
{
    std::vector<PointAt> numbered;
    for (auto p = points.begin(); p != points.end(); ++p) {
        numbered.emplace_back(*p, 1 + static_cast<int>(std::count(points.begin(), p, *p)));
    }
    return numbered;
}

// The points that a recorded run passes and no row names; "" when there
// are none.
inline std::string pointsWithoutRows(const std::vector<std::string> &recorded, const std::vector<PointAt> &rows)
{
    std::vector<std::string> missing;
    for (const std::string &p : recorded) {
        if (std::none_of(rows.begin(), rows.end(), [&p](const PointAt &r) { return r.first == p; }) &&
            std::find(missing.begin(), missing.end(), p) == missing.end()) {
            missing.push_back(p);
        }
    }
    return missing.empty() ? "" : "no row at " + ::testing::PrintToString(missing) + " of the points the run passes, " +
                                      ::testing::PrintToString(recorded);
}

// The rows at points that a recorded run does not reach as often; "" when
// there are none.
inline std::string rowsNotReached(const std::vector<std::string> &recorded, const std::vector<PointAt> &rows)
{
    std::string missing;
    for (const auto &[point, nth] : rows) {
        if (std::count(recorded.begin(), recorded.end(), point) < nth) {
            missing += (missing.empty() ? "" : ", ") + point + " #" + std::to_string(nth);
        }
    }
    return missing.empty() ? "" : "the run passes " + ::testing::PrintToString(recorded) + ", not " + missing;
}

// Whether a pattern of GoogleTest's filter can select a test whose name
// begins with prefix.
inline bool mayMatch(const char *pattern, const char *prefix)
{
    if (*prefix == '\0') {
        return true;
    }
    if (*pattern == '\0' || *pattern == ':') {
        return false;
    }
    if (*pattern == '*') {
        return mayMatch(pattern + 1, prefix) || mayMatch(pattern, prefix + 1);
    }
    return (*pattern == '?' || *pattern == *prefix) && mayMatch(pattern + 1, prefix + 1);
}

// With UPDATER_SWEEP=1 (`./build.sh sweep`), whether this process's filter
// may run rows of the suite ("Transaction/PowerCut"): the sweep runs each
// row in a process of its own, and a recording that the rows are drawn
// from is then made only where they can run.
inline bool sweepSelects(const std::string &suite)
{
    if (!sweepAll()) {
        return false;
    }
    const std::string filter = GTEST_FLAG_GET(filter);
    const std::string positive = filter.substr(0, filter.find('-'));
    const std::string prefix = suite + ".";
    if (positive.empty()) {
        return true;
    }
    for (size_t at = 0; at != std::string::npos; at = positive.find(':', at + 1)) {
        if (mayMatch(positive.c_str() + at + (positive[at] == ':' ? 1 : 0), prefix.c_str())) {
            return true;
        }
    }
    return false;
}

}  // namespace
