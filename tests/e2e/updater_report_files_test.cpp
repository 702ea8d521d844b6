// The report files end to end, run as root in the appliance: what another
// user put at their names loses the name to root's own file.
#include "updater_entry_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The entry's fixture under a suite of its own: the tests of one fixture
// stay in one translation unit.
class ReportFiles : public UpdaterEntry {};

// The link loses the name to root's own file: its target is not written.
TEST_F(ReportFiles, PlantedProgressLinkIsReplacedNotFollowed)
{
    appliance.writeFile("/tmp/victim", "precious");
    appliance.symlink("/tmp/victim", kProgress);
    RunResult r = updater({"-z"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(appliance.readFile("/tmp/victim"), "precious");
    struct stat st;
    ASSERT_EQ(lstat(appliance.host(kProgress).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1);
    EXPECT_EQ(appliance.readFile(kProgress).substr(0, 7), "A:-21: ");
}

}  // namespace
