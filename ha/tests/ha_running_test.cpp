// Whether HA runs and whether this node is the active one: the markers under
// /tmp (believed only when root left them as regular files) and the two
// switches, inside the sandbox appliance.
#include "ha.h"

#include "ha_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

using hatest::Planted;
using hatest::plant;
using hatest::plantedName;
using sandbox::runPrinting;

constexpr const char kDefaults[] = "/etc.defaults/velminfo.conf";
constexpr const char kSystem[] = "/etc/velminfo.conf";

void switches(sandbox::Appliance &a, const char *supportHa, const char *runHa)
{
    a.writeFile(kDefaults, supportHa ? std::string("support_ha=") + supportHa + "\n" : "");
    a.writeFile(kSystem, runHa ? std::string("runha=") + runHa + "\n" : "");
}

// What HAIsRunning and HAIsRoleActive answer, and what is at the negative
// marker's path afterwards.
std::string ask(sandbox::Appliance &a)
{
    return runPrinting(a, [] {
        struct stat st;
        const char *after = "absent";
        int running = HAIsRunning();
        int active = HAIsRoleActive();
        if (lstat(HA_NOT_RUNNING_MARKER, &st) == 0) {
            after = S_ISLNK(st.st_mode) ? "link" : S_ISDIR(st.st_mode) ? "directory"
                    : st.st_uid == 0 ? "root-file" : "user-file";
        }
        printf("%d %d %s", running, active, after);
    });
}

TEST(HAIsRunning, MarkersAndSwitches)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files away";
    }
    const struct {
        Planted running, notRunning;
        const char *supportHa, *runHa;
        const char *want;   // running, active (role file present), negative marker afterwards
    } cases[] = {
        // Only a root-owned regular file counts as the positive marker.
        {Planted::RootFile, Planted::Absent, nullptr, nullptr, "1 1 absent"},
        {Planted::UserFile, Planted::Absent, nullptr, nullptr, "0 0 root-file"},
        {Planted::Link, Planted::Absent, nullptr, nullptr, "0 0 root-file"},
        {Planted::Directory, Planted::Absent, nullptr, nullptr, "0 0 root-file"},
        // The positive marker is looked at first.
        {Planted::RootFile, Planted::RootFile, nullptr, nullptr, "1 1 root-file"},
        // A trusted negative marker wins over the switches...
        {Planted::Absent, Planted::RootFile, "yes", "yes", "0 0 root-file"},
        // ...a planted one does not, and is left as it is.
        {Planted::Absent, Planted::UserFile, "yes", "yes", "1 1 user-file"},
        {Planted::Absent, Planted::Link, "yes", "yes", "1 1 link"},
        {Planted::Absent, Planted::Directory, "yes", "yes", "1 1 directory"},
        // Switches, case ignored; no marker is written for a yes.
        {Planted::Absent, Planted::Absent, "yes", "YES", "1 1 absent"},
        {Planted::Absent, Planted::Absent, "Yes", "yes", "1 1 absent"},
        {Planted::Absent, Planted::Absent, "yes", nullptr, "0 0 root-file"},
        {Planted::Absent, Planted::Absent, nullptr, "yes", "0 0 root-file"},
        {Planted::Absent, Planted::Absent, "yes", "no", "0 0 root-file"},
        {Planted::Absent, Planted::Absent, "yess", "yes", "0 0 root-file"},
        // A planted negative marker is moved aside when the switches say no,
        // and root's own takes its name: nothing is created through the link.
        {Planted::Absent, Planted::UserFile, "no", "no", "0 0 root-file"},
        {Planted::Absent, Planted::Link, "no", "no", "0 0 root-file"},
        {Planted::Absent, Planted::Directory, "no", "no", "0 0 root-file"},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        switches(a, c.supportHa, c.runHa);
        plant(a, HA_RUNNING_MARKER, c.running);
        plant(a, HA_NOT_RUNNING_MARKER, c.notRunning);
        a.writeFile(HA_ROLE_ACTIVE_MARKER, "");
        std::string label = std::string(plantedName(c.running)) + "/" + plantedName(c.notRunning) + " " +
                            (c.supportHa ? c.supportHa : "-") + "/" + (c.runHa ? c.runHa : "-");
        EXPECT_EQ(ask(a), c.want) << label;
        if (c.notRunning == Planted::Link) {
            // The link's target was not written through.
            EXPECT_EQ(a.readFile(std::string(HA_NOT_RUNNING_MARKER) + ".target"), "") << label;
        }
    }
}

TEST(HAIsRunning, NegativeMarkerIsNeverMadeThroughADanglingLink)
{
    sandbox::Appliance a;
    switches(a, "no", "no");
    a.symlink("/etc/created-through-link", HA_NOT_RUNNING_MARKER);
    EXPECT_EQ(ask(a), "0 0 root-file");
    EXPECT_FALSE(a.exists("/etc/created-through-link"));
}

TEST(HAIsRunning, NothingIsKeptInTheProcess)
{
    sandbox::Appliance a;
    switches(a, "yes", "yes");
    std::string out = runPrinting(a, [] {
        printf("%d", HAIsRunning());
        // The switches change: the next call reads them again.
        FILE *fp = fopen(kSystem, "w");
        fputs("runha=no\n", fp);
        fclose(fp);
        printf("%d", HAIsRunning());
        // The negative marker made by that call now answers, switches or not.
        fp = fopen(kSystem, "w");
        fputs("runha=yes\n", fp);
        fclose(fp);
        printf("%d", HAIsRunning());
        // And the positive marker, looked at first, overrides it.
        fclose(fopen(HA_RUNNING_MARKER, "w"));
        printf("%d", HAIsRunning());
    });
    EXPECT_EQ(out, "1001");
}

TEST(HAIsRoleActive, RoleFileKinds)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files away";
    }
    const struct {
        bool running;
        Planted role;
        int want;
    } cases[] = {
        {true, Planted::RootFile, 1},  {true, Planted::Absent, 0}, {true, Planted::UserFile, 0},
        {true, Planted::Link, 0},      {true, Planted::Directory, 0},
        {false, Planted::RootFile, 0},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        switches(a, c.running ? "yes" : "no", "yes");
        plant(a, HA_ROLE_ACTIVE_MARKER, c.role);
        std::string out = runPrinting(a, [] { printf("%d", HAIsRoleActive()); });
        EXPECT_EQ(out, std::to_string(c.want)) << plantedName(c.role) << " running=" << c.running;
    }
}

TEST(HAIsRunning, SaysNothingInSyslog)
{
    sandbox::Appliance a;
    a.remove(kDefaults);
    a.remove(kSystem);
    std::vector<std::string> log;
    EXPECT_EQ(runPrinting(a, [] { printf("%d%d", HAIsRunning(), HAIsRunning()); }, &log), "00");
    EXPECT_TRUE(log.empty()) << sandbox::allLines(log);
}

}  // namespace
