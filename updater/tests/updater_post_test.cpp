// The database dump script of old releases, as the shell receives it.
#include "updater_run_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Cuts the script into lines at each newline. The loop asserts on a missing newline, so text after
// the last newline fails the test instead of being dropped, and the 11 lines cover all 431
// characters.
TEST(DumpScript, ElevenLinesEachEndingInABlank)
{
    std::string script = UPDTDumpScript();
    EXPECT_EQ(script.size(), 431u);
    std::vector<std::string> lines;
    for (size_t i = 0; i < script.size();) {
        size_t j = script.find('\n', i);
        ASSERT_NE(j, std::string::npos) << "the last line ends with a newline";
        lines.push_back(script.substr(i, j - i));
        i = j + 1;
    }
    ASSERT_EQ(lines.size(), 11u);
    for (const std::string &line : lines) {
        // Each line, the shebang included, must end in a space just before its newline.
        EXPECT_EQ(line.back(), ' ') << line;
    }
    EXPECT_EQ(lines[0], "#!/bin/sh ");
    EXPECT_EQ(lines[2], "PGDATA=\"`/usr/bin/readlink ${_PGDATA}`\" ");
    EXPECT_EQ(lines[4], "\tPGSQL_SCRIPT=\"/usr/velm/etc.defaults/rc.sysv/S20pgsql.sh\" ");
    EXPECT_EQ(lines[6], "\tPGSQL_SCRIPT=\"/usr/velm/etc.defaults/rc.sysv/pgsql.sh\" ");
    EXPECT_EQ(lines[9], "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > "
                        "${PGDATA}/pg_upgrade_dump.log 2>&1 ");
}

}  // namespace
