// Node and cluster states from the node status file, the configuration and
// the cluster daemons' pid files, inside the sandbox appliance.
#include "ha.h"

#include "ha_test_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

// A pair alpha (host0) / beta (host1) on which HA and both daemons run (pid 1
// of the run is alive); this node is alpha.
void cluster(sandbox::Appliance &a, const std::string &status, const char *host1 = "beta")
{
    lockDir(a);
    // The positive marker makes HA count as running; the Table test removes it further down, which
    // turns this node standalone (states 1212, cluster 4, passive -1).
    a.writeFile(HA_RUNNING_MARKER, "");
    // An empty host1 configures a single node: beta's bits then read 0x0 and slots 2 and 4 report
    // 2, named none.
    a.writeFile(HA_CONF_FILE, std::string("host0=\"alpha\"\nhost1=\"") + host1 + "\"\n");
    // The original hostname picks the local host: slots 1 and 2 are local and remote, 3 and 4
    // follow host0 and host1, so with alpha OFFLINE, alpha local gives 6363 and beta local gives
    // 3663.
    a.writeFile(HA_HOSTNAME_ORIGINAL_TMP, "alpha\n");
    // Pid 1 is alive in every run, so both daemons count as alive; writing 99999 into one pid file
    // makes it dead and the two disagree.
    a.writeFile(HA_COROSYNC_PID_FILE, "1\n");
    a.writeFile(HA_PACEMAKER_PID_FILE, "1\n");
    a.writeFile(HA_NODE_STATUS_FILE, status);
}

// Prints both hosts' bits, the four slots, the cluster state and the passive answer on one line so
// that each case compares against a single string; a log, when given, collects the run's syslog
// lines.
std::string nodeStates(sandbox::Appliance &a, std::vector<std::string> *log = nullptr)
{
    return runPrinting(a, [] {
        printf("alpha=0x%x beta=0x%x states=%d%d%d%d cluster=%d passive=%d", HAGetNodeCrmStatus("alpha"),
               HAGetNodeCrmStatus("beta"), HAGetNodeState(1), HAGetNodeState(2), HAGetNodeState(3),
               HAGetNodeState(4), HAGetClusterState(), HAHasPassiveServer());
    }, log);
}

// Bits combine per word, as the table shows: ONLINE 0x4 plus STANDBY gives 0x14, OFFLINE 0x8 plus
// UNCLEAN gives 0xa; words are case sensitive, so "online standby" reads as 0x0 like the empty
// text, and alpha's slots read 0.
TEST(HANodeState, StatusTextsBitsAndStates)
{
    const struct {
        const char *text;   // of alpha's line; beta is online
        const char *want;
    } cases[] = {
        {"ONLINE", "alpha=0x4 beta=0x4 states=3333 cluster=1 passive=1"},
        {"ONLINE STANDBY", "alpha=0x14 beta=0x4 states=4343 cluster=2 passive=1"},
        {"OFFLINE UNCLEAN", "alpha=0xa beta=0x4 states=6363 cluster=2 passive=1"},
        {"OFFLINE STANDBY", "alpha=0x18 beta=0x4 states=5353 cluster=2 passive=1"},
        {"OFFLINE", "alpha=0x8 beta=0x4 states=6363 cluster=2 passive=1"},
        {"OFFLINE PENDING", "alpha=0x48 beta=0x4 states=5353 cluster=2 passive=1"},
        {"ONLINE PENDING", "alpha=0x44 beta=0x4 states=4343 cluster=2 passive=1"},
        {"ONLINE ONFAIL", "alpha=0x24 beta=0x4 states=7373 cluster=3 passive=-1"},
        {"UNCLEAN", "alpha=0x2 beta=0x4 states=0303 cluster=2 passive=1"},
        {"online standby", "alpha=0x0 beta=0x4 states=0303 cluster=2 passive=1"},
        {"", "alpha=0x0 beta=0x4 states=0303 cluster=2 passive=1"},
    };
    // A fresh appliance per case keeps cached configuration and earlier files from carrying over.
    for (const auto &c : cases) {
        sandbox::Appliance a;
        cluster(a, std::string("alpha: ") + c.text + "\nbeta: ONLINE\n");
        EXPECT_EQ(nodeStates(a), c.want) << c.text;
    }
}

// Beta's line stays ONLINE in most cases, so only alpha's bits and slots 1 and 3 move.
TEST(HANodeState, LinesOfTheStatusFile)
{
    const struct {
        const char *status;
        const char *want;
    } cases[] = {
        // The last line of a host counts.
        {"alpha: ONLINE\nbeta: ONLINE\nalpha: OFFLINE\n", "alpha=0x8 beta=0x4 states=6363 cluster=2 passive=1"},
        // No colon: the line is skipped.
        {"alpha ONLINE\nbeta: ONLINE\n", "alpha=0x0 beta=0x4 states=0303 cluster=2 passive=1"},
        // The name before the colon exactly, case and blanks included.
        {"Alpha: ONLINE\nalpha : ONLINE\nbeta: ONLINE\n", "alpha=0x0 beta=0x4 states=0303 cluster=2 passive=1"},
        // The words anywhere in the text.
        {"alpha:xxONLINExx\nbeta:ONLINE", "alpha=0x4 beta=0x4 states=3333 cluster=1 passive=1"},
        {"beta: ONLINE\n", "alpha=0x0 beta=0x4 states=0303 cluster=2 passive=1"},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        cluster(a, c.status);
        EXPECT_EQ(nodeStates(a), c.want) << c.status;
    }
}

// One appliance throughout: each step changes only some files and relies on what earlier steps
// left behind.
TEST(HAClusterState, Table)
{
    sandbox::Appliance a;
    std::vector<std::string> log;
    // Online and none: a cluster without a passive server.
    cluster(a, "alpha: ONLINE\n", "");
    EXPECT_EQ(nodeStates(a, &log), "alpha=0x4 beta=0x0 states=3232 cluster=5 passive=0");
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-INFO\] node\.cpp:[0-9]+: node:3\. crmst:0x4$)"))
        << sandbox::allLines(log);

    // This node is beta: local and remote swap.  (The first run cached the
    // old configuration.)
    a.writeFile(HA_CONF_FILE, "host0=\"alpha\"\nhost1=\"beta\"\n");
    a.remove(HA_CONF_CACHE_FILE);
    a.writeFile(HA_NODE_STATUS_FILE, "alpha: OFFLINE\nbeta: ONLINE\n");
    // The trailing carriage return is ignored: beta is still taken as this node.
    a.writeFile(HA_HOSTNAME_ORIGINAL_TMP, "beta\r\n");
    EXPECT_EQ(nodeStates(a), "alpha=0x8 beta=0x4 states=3663 cluster=2 passive=1");

    // A node the configuration does not know.
    a.writeFile(HA_HOSTNAME_ORIGINAL_TMP, "gamma\n");
    // Gamma matches neither host, so the local and remote slots return 0 and each logs a failure,
    // while slots 3 and 4 still follow host0 and host1.
    EXPECT_EQ(nodeStates(a, &log), "alpha=0x8 beta=0x4 states=0063 cluster=2 passive=1");
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-INFO\] node\.cpp:[0-9]+: Failed to check node 1$)"))
        << sandbox::allLines(log);
    EXPECT_TRUE(logged(log, "Failed to check node 2"));

    // HA not running: this node stands alone.
    a.writeFile(HA_HOSTNAME_ORIGINAL_TMP, "alpha\n");
    a.remove(HA_RUNNING_MARKER);
    // Without the running marker, slots 1 and 3 read 1 (standalone) and 2 and 4 read 2 (none),
    // whatever the status file says.
    EXPECT_EQ(nodeStates(a), "alpha=0x8 beta=0x4 states=1212 cluster=4 passive=-1");

    // The daemons disagree.
    a.remove(HA_NOT_RUNNING_MARKER);
    a.writeFile(HA_RUNNING_MARKER, "");
    // Corosync alive and pacemaker dead: the error names each daemon's liveness and the node is
    // still treated as not running.
    a.writeFile(HA_PACEMAKER_PID_FILE, "99999\n");
    EXPECT_EQ(nodeStates(a, &log), "alpha=0x8 beta=0x4 states=1212 cluster=4 passive=-1");
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-ERROR\] ha\.cpp:[0-9]+: ERROR\. corosync:1\. pcmk:0\.$)"))
        << sandbox::allLines(log);
    a.writeFile(HA_PACEMAKER_PID_FILE, "1\n");
    a.remove(HA_COROSYNC_PID_FILE);
    EXPECT_EQ(nodeStates(a, &log), "alpha=0x8 beta=0x4 states=1212 cluster=4 passive=-1");
    EXPECT_TRUE(logged(log, "ERROR. corosync:0. pcmk:1."));
    // Both dead: no disagreement to tell.
    a.writeFile(HA_PACEMAKER_PID_FILE, "99999\n");
    // With both daemons dead, HAIsClusterDaemonAlive gives 0 and the cluster state is 4, with no
    // daemon line logged.
    EXPECT_EQ(runPrinting(a, [] { printf("%d %d", HAIsClusterDaemonAlive(), HAGetClusterState()); }, &log),
              "0 4");
    EXPECT_FALSE(logged(log, "corosync:"));
}

// Another user's file, a link, a directory or nothing at that path all leave the status unread:
// every bit and slot is 0, yet cluster stays 2 and passive 1, because HA runs and both daemons are
// alive.
TEST(HANodeState, StatusFileOnlyAsRootLeftIt)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files away";
    }
    for (Planted p : {Planted::UserFile, Planted::Link, Planted::Directory, Planted::Absent}) {
        sandbox::Appliance a;
        cluster(a, "");
        plant(a, HA_NODE_STATUS_FILE, p, "alpha: ONLINE\nbeta: ONLINE\n");
        std::vector<std::string> log;
        EXPECT_EQ(nodeStates(a, &log), "alpha=0x0 beta=0x0 states=0000 cluster=2 passive=1") << plantedName(p);
        EXPECT_TRUE(logged(log, "Failed to open /tmp/ha/ha_node_status: ")) << sandbox::allLines(log);
    }
}

TEST(HANodeState, ArgumentsAndNames)
{
    sandbox::Appliance a;
    cluster(a, "alpha: ONLINE\n");
    std::vector<std::string> log;
    // A null name and slots 0 and 5, outside 1 to 4, each return 0 and log Invalid argument.
    EXPECT_EQ(runPrinting(a, [] {
        printf("%d %d %d", HAGetNodeCrmStatus(nullptr), HAGetNodeState(0), HAGetNodeState(5));
    }, &log), "0 0 0");
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-ERROR\] node\.cpp:[0-9]+: Invalid argument$)"))
        << sandbox::allLines(log);
    std::string names;
    // -1, 0 and 8 lie outside 1 to 7 and are named unknown.
    for (int s : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8}) {
        names += std::string(HANodeStateName(s)) + " ";
    }
    EXPECT_EQ(names, "unknown unknown standalone none online warning_online warning_offline offline error unknown ");
}

// The safe mode file counts only while the running marker is there.
TEST(HAIsSafeMode, MarkerWhileHARuns)
{
    sandbox::Appliance a;
    a.writeFile(HA_RUNNING_MARKER, "");
    EXPECT_EQ(runPrinting(a, [] { printf("%d", HAIsSafeMode()); }), "0");
    a.writeFile(HA_SAFE_MODE_FILE, "");
    EXPECT_EQ(runPrinting(a, [] { printf("%d", HAIsSafeMode()); }), "1");
    a.remove(HA_RUNNING_MARKER);
    EXPECT_EQ(runPrinting(a, [] { printf("%d", HAIsSafeMode()); }), "0");
}

}  // namespace
