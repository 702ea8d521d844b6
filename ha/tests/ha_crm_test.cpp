// The cluster manager commands over fake tools at the HA package's paths,
// and the node host names, service states and sync log paths above them.
#include "ha.h"

#include "ha_crm_fakes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using hatest::allCalls;
using hatest::crmTools;
using hatest::kAgentLog;
using hatest::kCibIds;
using hatest::kCibPresent;
using hatest::kNodes;
using hatest::kNodesStatus;
using hatest::kStuck;
using hatest::locate;
using sandbox::logged;
using hatest::pair;
using hatest::runPaused;
using sandbox::runPrinting;

// Appends a newline after every line, so an empty vector gives an empty string and a failed
// comparison prints each call on its own line.
std::string joined(const std::vector<std::string> &lines)
{
    std::string s;
    for (const std::string &l : lines) {
        s += l + "\n";
    }
    return s;
}

// Only rule 6 takes the node name, giving "RULE_SB_" followed by that name; the other rules in 0-8
// give fixed ids whatever node is passed, as rule 7 with "x" shows. Rule 6 without a name fails,
// and so do numbers outside 0-8 and names holding a quote, a leading dash, a slash or nothing at
// all.
TEST(HACrmRuleIdGet, Rules)
{
    const struct {
        int rule;
        const char *node;
        const char *want;   // nullptr: no id
    } cases[] = {
        {0, nullptr, "RULE_SYNC_DONE"},   {1, nullptr, "RULE_CONF_SYNC_DONE"}, {2, nullptr, "RULE_SPACE_SYNC"},
        {3, nullptr, "RULE_SERV_FAIL"},   {4, nullptr, "RULE_MEMSIZE"},        {5, nullptr, "RULE_PING_SERVER"},
        {6, "beta", "RULE_SB_beta"},      {6, "node-2_b", "RULE_SB_node-2_b"}, {7, "x", "RULE_VER_MISMATCH"},
        {8, nullptr, "RULE_TEMP"},        {6, nullptr, nullptr},               {9, nullptr, nullptr},
        {12, nullptr, nullptr},           {-1, nullptr, nullptr},
        // Names that would change the XPath or XML they enter.
        {6, "x' or '1'='1", nullptr},     {6, "-x", nullptr},                  {6, "a/b", nullptr},
        {6, "", nullptr},                 {6, "b\"c", nullptr},
    };
    for (const auto &c : cases) {
        char out[1024] = "untouched";
        bool ok = HACrmRuleIdGet(out, c.rule, c.node);
        // The message names the rule and the node, printing "null" for a missing node, so a
        // failing row can be found in the table.
        EXPECT_EQ(ok, c.want != nullptr) << c.rule << " " << (c.node ? c.node : "null");
        if (c.want != nullptr) {
            EXPECT_STREQ(out, c.want);
        }
    }
}

// The exact cibadmin argument lines are checked as well as the answers; node type 1 resolves to
// alpha and type 2 to beta in every XPath.
TEST(HACrmQueries, ArgumentsAndResults)
{
    sandbox::Appliance a;
    pair(a);
    crmTools(a);
    // Prints the three resource answers, a space, then the four node answers, so one string
    // carries all seven results.
    auto ask = [&a] {
        return runPrinting(a, [] {
            int r[7];
            r[0] = HACrmIsResourceManaged("IP");
            r[1] = HACrmHasTargetRole("DRBD");
            r[2] = HACrmHasLocation("RULE_TEMP");
            r[3] = HACrmHasFailedOperation(1);
            r[4] = HACrmHasLocationConstraint(2, 6);
            r[5] = HACrmHasRuleConstraint(2);
            r[6] = HACrmIsNodeExist(2);
            printf("%d%d%d %d%d%d%d", r[0], r[1], r[2], r[3], r[4], r[5], r[6]);
        });
    };
    // With nothing in the fake configuration only HACrmIsResourceManaged answers 1: it looks for
    // an is-managed="false" pair and reports managed when that pair is absent.
    EXPECT_EQ(ask(), "100 0000");
    // The three resource queries share this prefix; the node queries use the long --query form,
    // three of the four with --local.
    const std::string q = "-Ql --xpath ";
    // Rule 6 on node 2 asks for RULE_SB_beta with node beta, and the rule-constraint query joins
    // all nine rule ids, rule 6 with beta's name, under a single node condition.
    EXPECT_EQ(joined(a.toolCalls(HA_CIBADMIN)),
              q + "//nvpair[@id=\"IP-meta_attributes-is-managed\" and @name=\"is-managed\" and @value=\"false\"]\n" +
                  q + "//nvpair[@id=\"DRBD-meta_attributes-target-role\" and @name=\"target-role\"]\n" + q +
                  "//rsc_location[@id='RULE_TEMP']\n"
                  "--query --local --xpath //node_state[@id=\"alpha\"]//nvpair[contains(@id,\"fail-count\")]\n"
                  "--query --xpath //rsc_location[@id=\"RULE_SB_beta\" and @node=\"beta\"]\n"
                  "--query --local --xpath //rsc_location[(@id=\"RULE_SYNC_DONE\" or @id=\"RULE_CONF_SYNC_DONE\" or "
                  "@id=\"RULE_SPACE_SYNC\" or @id=\"RULE_SERV_FAIL\" or @id=\"RULE_MEMSIZE\" or "
                  "@id=\"RULE_PING_SERVER\" or @id=\"RULE_VER_MISMATCH\" or @id=\"RULE_TEMP\" or "
                  "@id=\"RULE_SB_beta\") and (@node=\"beta\")]\n"
                  "--query --local --xpath //node[@id=\"beta\"]\n");
    // Everything found.
    a.writeFile(kCibPresent, "IP-meta_attributes-is-managed\nDRBD-meta_attributes-target-role\n"
                             "node_state[@id=\"alpha\"]\nRULE_SB_beta\nnode[@id=\"beta\"]\n");
    a.writeFile(kCibIds, "RULE_TEMP\n");
    // With both fixture files filled every answer flips: the managed query now finds its false
    // pair and reports 0, and the other six report 1.
    EXPECT_EQ(ask(), "011 1111");
    // The peer gone from the cluster: no constraint asked for it.
    a.writeFile(HA_NODE_STATUS_FILE, "alpha: ONLINE\n");
    a.writeFile(HA_CONF_FILE, "host0=\"alpha\"\nhost1=\"\"\n");
    // Without host1, node 2 has no host name; the cache file is removed together with this edit of
    // the configuration.
    a.remove(HA_CONF_CACHE_FILE);
    // Emptying the combined call log means the check below sees only the calls made by the next
    // query.
    a.writeFile(hatest::kAllCalls, "");
    // Rule 0's id needs no node name, but the query also filters on the node, so with node 2
    // unnamed it answers 0 and runs no tool.
    EXPECT_EQ(runPrinting(a, [] { printf("%d", HACrmHasLocationConstraint(2, 0)); }), "0");
    EXPECT_TRUE(allCalls(a).empty()) << joined(allCalls(a));
}

// Each name carries something that would change an XPath, an XML attribute or a command line: a
// quote, a leading dash, a slash, a space, or a backslash and double quote. Set as host1, it makes
// every call on node 2 fail before any tool runs.
TEST(HACrmQueries, HostileHostNamesRunNothing)
{
    for (const char *name : {"x' or '1'='1", "-rf", "a/b", "a b", "a\\\"b"}) {
        sandbox::Appliance a;
        pair(a);
        a.writeFile(HA_CONF_FILE, std::string("host0=\"alpha\"\nhost1=\"") + name + "\"\n");
        crmTools(a);
        // A known id is preloaded so the check after the run can show that neither an addition nor
        // a removal touched the fake's ids.
        a.writeFile(kCibIds, "RULE_SYNC_DONE\n");
        std::vector<std::string> log;
        std::string out = runPrinting(a, [] {
            printf("%d%d%d%d %d %d %d", HACrmHasFailedOperation(2), HACrmHasLocationConstraint(2, 6),
                   HACrmHasRuleConstraint(2), HACrmIsNodeExist(2), HACrmSetLocationConstraint(1, 2, 0),
                   HACrmSetLocationConstraint(0, 2, 6), HACrmStandby(2));
        }, &log);
        // With the peer's name refused, the queries answer 0, both constraint changes return -1
        // and HACrmStandby returns 0.
        EXPECT_EQ(out, "0000 -1 -1 0") << name;
        EXPECT_TRUE(allCalls(a).empty()) << name << "\n" << joined(allCalls(a));
        EXPECT_EQ(a.readFile(kCibIds), "RULE_SYNC_DONE\n");
        EXPECT_TRUE(logged(log, "Failed to get host name of node type 2")) << sandbox::allLines(log);
    }
}

// HACrmWaitCheck runs the argv command before each check and pauses 3 seconds between checks; with
// the id never present that makes five runs, four pauses, a timeout message and false.
TEST(HACrmWaitCheck, NeverReached)
{
    sandbox::Appliance a;
    pair(a);
    crmTools(a);
    std::vector<std::string> log;
    std::string pauses;
    std::string out = runPaused(a, [] {
        // argv is null-terminated and starts with the tool's own path, the form an exec call
        // takes.
        char *const argv[] = {const_cast<char *>(HA_CRM), const_cast<char *>("x"), nullptr};
        bool reached = HACrmWaitCheck("RULE_TEMP", HACrmHasLocation, true, argv);
        printf("%d", reached);
    }, nullptr, &log, &pauses);
    EXPECT_EQ(out, "0");
    EXPECT_EQ(pauses, "3,3,3,3,");
    EXPECT_EQ(a.toolCalls(HA_CRM).size(), 5u);
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-ERROR\] libcrm\.cpp:[0-9]+: check RULE_TEMP timeout$)"))
        << sandbox::allLines(log);
    // Reached at the third attempt: two pauses.
    a.writeFile(hatest::kAllCalls, "");
    out = runPaused(a, [] {
        char *const argv[] = {const_cast<char *>(HA_CRM), const_cast<char *>("x"), nullptr};
        printf("%d", HACrmWaitCheck("RULE_TEMP", HACrmHasLocation, true, argv));
    }, [](int n, unsigned) {
        if (n == 2) {
            hatest::put(kCibIds, "RULE_TEMP\n");
        }
    }, nullptr, &pauses);
    EXPECT_EQ(out, "1");
    EXPECT_EQ(pauses, "3,3,");
}

// HACrmCleanState deletes the cli-standby and cli-prefer constraints through crm configure and the
// target-role and is-managed meta attributes through crm_resource, in the order shown; the fake
// confirms each change at once, so no pause is taken.
TEST(HACrmCleanState, RowsInOrder)
{
    sandbox::Appliance a;
    pair(a);
    crmTools(a);
    a.writeFile(kCibIds, "cli-standby-DUMMY_START\ncli-prefer-DUMMY_START\n");
    a.writeFile(kCibPresent, "INFO_SET-meta_attributes-target-role\nCONF_SYNC-meta_attributes-target-role\n"
                             "CHECKPOINT_LAST-meta_attributes-target-role\nDRBD-meta_attributes-target-role\n"
                             "DRBD-meta_attributes-is-managed\n");
    std::string pauses;
    EXPECT_EQ(runPaused(a, [] { printf("%d", HACrmCleanState()); }, nullptr, nullptr, &pauses), "0");
    EXPECT_EQ(pauses, "");
    std::vector<std::string> calls = allCalls(a);
    std::vector<std::string> changes;
    for (const std::string &c : calls) {
        // Dropping the cibadmin lines leaves only the commands that change the configuration.
        if (c.rfind("cibadmin", 0) != 0) {
            changes.push_back(c);
        }
    }
    EXPECT_EQ(joined(changes), "crm configure delete cli-standby-DUMMY_START\n"
                               "crm configure delete cli-prefer-DUMMY_START\n"
                               "crm_resource --resource INFO_SET --delete-parameter target-role --meta\n"
                               "crm_resource --resource CONF_SYNC --delete-parameter target-role --meta\n"
                               "crm_resource --resource CHECKPOINT_LAST --delete-parameter target-role --meta\n"
                               "crm_resource --resource DRBD --delete-parameter target-role --meta\n"
                               "crm_resource --resource DRBD --delete-parameter is-managed --meta\n");
    // Seven changes among fourteen calls leave seven cibadmin calls, one check per change.
    EXPECT_EQ(calls.size(), 14u) << joined(calls);
    EXPECT_EQ(a.readFile(kCibIds), "");
    EXPECT_EQ(a.readFile(kCibPresent), "");

    // A constraint that never goes: five tries, the other rows still done,
    // and the caller told.
    a.writeFile(kCibIds, "cli-prefer-DUMMY_START\n");
    // Listing the id in kStuck keeps it in place; the four 3-second pauses are the five tries of
    // its single wait, and the DRBD attribute is removed all the same.
    a.writeFile(kStuck, "cli-prefer-DUMMY_START\n");
    a.writeFile(kCibPresent, "DRBD-meta_attributes-target-role\n");
    a.writeFile(hatest::kAllCalls, "");
    std::vector<std::string> log;
    EXPECT_EQ(runPaused(a, [] { printf("%d", HACrmCleanState()); }, nullptr, &log, &pauses), "-1");
    EXPECT_EQ(pauses, "3,3,3,3,");
    EXPECT_TRUE(logged(log, "check cli-prefer-DUMMY_START timeout"));
    EXPECT_EQ(a.readFile(kCibPresent), "");
}

// The first argument picks addition (1) or removal (0). Adding rule 6 for node 2 creates a
// constraint that keeps DUMMY_START off beta with score -INFINITY, records its id and leaves the
// operation lock file in /tmp/ha.
TEST(HACrmLocationConstraint, AddRemoveAndTimeOut)
{
    sandbox::Appliance a;
    pair(a);
    crmTools(a);
    std::vector<std::string> log;
    EXPECT_EQ(runPrinting(a, [] { printf("%d", HACrmSetLocationConstraint(1, 2, 6)); }, &log), "0");
    EXPECT_EQ(a.toolCalls(HA_CIBADMIN).at(0),
              "--create -X <configuration ><constraints ><rsc_location id=\"RULE_SB_beta\" node=\"beta\" "
              "rsc=\"DUMMY_START\" score=\"-INFINITY\"/></constraints></configuration>");
    EXPECT_EQ(a.readFile(kCibIds), "RULE_SB_beta\n");
    EXPECT_TRUE(logged(log, "Add constraint RULE_SB_beta on node beta"));
    EXPECT_TRUE(a.exists("/tmp/ha/.ha.crm_operation.lock"));

    // RULE_SB_alpha belongs to the other node, so it survives the removal for node 2.
    a.writeFile(kCibIds, "RULE_TEMP\nRULE_SB_beta\nRULE_SB_alpha\n");
    a.writeFile(hatest::kAllCalls, "");
    EXPECT_EQ(runPrinting(a, [] { printf("%d", HACrmRemoveConstraint(2)); }, &log), "0");
    EXPECT_EQ(a.readFile(kCibIds), "RULE_SB_alpha\n");
    // Removal visits the nine rules in order with two calls each, a delete and a check, 18 in all;
    // rule 8's delete is therefore the seventeenth call, index 16.
    EXPECT_EQ(allCalls(a).size(), 18u);
    EXPECT_EQ(allCalls(a).at(16), "cibadmin --delete --xpath //rsc_location[@id='RULE_TEMP']");
    EXPECT_TRUE(logged(log, "crm remove constraint: 2"));

    // A constraint the cluster keeps.
    a.writeFile(kCibIds, "RULE_MEMSIZE\n");
    // RULE_MEMSIZE is rule 4; the cluster keeps it, so the single removal times out after four
    // 3-second pauses and HACrmRemoveConstraint times out on it again, eight pauses in all.
    a.writeFile(kStuck, "RULE_MEMSIZE\n");
    std::string pauses;
    EXPECT_EQ(runPaused(a, [] {
                  int one = HACrmSetLocationConstraint(0, 2, 4);
                  printf("%d %d", one, HACrmRemoveConstraint(2));
              }, nullptr, nullptr, &pauses),
              "-1 -1");
    EXPECT_EQ(pauses, "3,3,3,3,3,3,3,3,");
    // No host name: rule 6 and additions fail, other removals do not need it.
    a.writeFile(HA_CONF_FILE, "host0=\"alpha\"\nhost1=\"\"\n");
    a.remove(HA_CONF_CACHE_FILE);
    // Clearing kStuck lets the rule 4 removal succeed, so only the missing name can make a call
    // fail.
    a.writeFile(kStuck, "");
    EXPECT_EQ(runPrinting(a, [] {
                  int add = HACrmSetLocationConstraint(1, 2, 0);
                  int sb = HACrmSetLocationConstraint(0, 2, 6);
                  printf("%d %d %d", add, sb, HACrmSetLocationConstraint(0, 2, 4));
              }),
              "-1 -1 0");
}

// Unmanaging sets is-managed to false through crm_resource and managing sets it back; the fake
// applies each change at once, so neither wait pauses.
TEST(HACrmSetResourceManaged, FollowedOrTimedOut)
{
    sandbox::Appliance a;
    pair(a);
    crmTools(a);
    std::string pauses;
    EXPECT_EQ(runPaused(a, [] {
                  int un = HACrmUnmanageIp();
                  bool unmanaged = HACrmIsIpUnmanaged();
                  int again = HACrmManageIp();
                  printf("%d%d%d%d", un, unmanaged, again, HACrmIsIpUnmanaged());
              }, nullptr, nullptr, &pauses),
              "0100");
    EXPECT_EQ(pauses, "");
    EXPECT_EQ(a.toolCalls(HA_CRM_RESOURCE).at(0),
              "--resource IP --set-parameter is-managed --meta --parameter-value false");
    // The cluster never takes the change: the caller is told.
    a.writeFile(kStuck, "IP\n");
    std::vector<std::string> log;
    EXPECT_EQ(runPaused(a, [] { printf("%d", HACrmUnmanageIp()); }, nullptr, &log, &pauses), "-1");
    EXPECT_EQ(pauses, "3,3,3,3,");
    EXPECT_TRUE(logged(log, "check IP timeout"));
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-NOTICE\] libcrm\.cpp:[0-9]+: HA crm unmanage IP$)"));
}

// A single cibadmin call asks the cluster to raise admin_epoch, and the function reports 1.
TEST(HACrmIncreaseEpoch, Arguments)
{
    sandbox::Appliance a;
    pair(a);
    crmTools(a);
    EXPECT_EQ(runPrinting(a, [] { printf("%d", HACrmIncreaseEpoch()); }), "1");
    EXPECT_EQ(joined(a.toolCalls(HA_CIBADMIN)), "--modify --xml-text <cib admin_epoch=\"admin_epoch++\"/>\n");
}

// Argument 1 stops the address agent and 0 starts it. Each run gives the agent OCF_ROOT set to the
// package's lib/ocf directory, and afterwards the caller's own value is back: still unset after
// the stop, still "/mine" after the start.
TEST(HACrmRunIPaddr2, OcfRootAroundTheAgent)
{
    sandbox::Appliance a;
    pair(a);
    crmTools(a);
    EXPECT_EQ(runPrinting(a, [] {
                  unsetenv("OCF_ROOT");
                  bool stop = HACrmRunIPaddr2(1);
                  const char *after = getenv("OCF_ROOT");
                  setenv("OCF_ROOT", "/mine", 1);
                  bool start = HACrmRunIPaddr2(0);
                  printf("%d%d %s %s", stop, start, after ? after : "unset", getenv("OCF_ROOT"));
              }),
              "11 unset /mine");
    EXPECT_EQ(a.readFile(kAgentLog), "stop " HA_PKG_DIR "/lib/ocf\nstart " HA_PKG_DIR "/lib/ocf\n");
    // A number written to agent.start becomes the start action's exit status; the call returns
    // false and logs that status.
    a.writeFile("/.sandbox/agent.start", "7\n");
    std::vector<std::string> log;
    EXPECT_EQ(runPrinting(a, [] { printf("%d", HACrmRunIPaddr2(0)); }, &log), "0");
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-ERROR\] libcrm\.cpp:[0-9]+: Failed to start IP, funcRet = 7$)"))
        << sandbox::allLines(log);
}

// HACrmReloadIp unmanages IP, stops and starts the agent, then manages IP again. A failed stop
// skips the start, either failure gives -1, and in every row the address ends managed and the
// skip-hostname flag absent.
TEST(HACrmReloadIp, StopAndStartOfTheAddress)
{
    const struct {
        const char *failing;   // agent action that fails
        const char *want;
        const char *agent;
        const char *message;
    } cases[] = {
        {nullptr, "0", "stop start ", nullptr},
        {"stop", "-1", "stop ", "Failed to stop ip"},
        {"start", "-1", "stop start ", "Failed to start ip"},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        pair(a);
        crmTools(a);
        if (c.failing != nullptr) {
            a.writeFile(std::string("/.sandbox/agent.") + c.failing, "1\n");
        }
        std::vector<std::string> log;
        std::string out = runPaused(a, [] {
            int rc = HACrmReloadIp();
            printf("%d %d", rc, HACrmIsIpUnmanaged());
        }, nullptr, &log);
        // Managed again in every case: the address stays watched.
        EXPECT_EQ(out, std::string(c.want) + " 0") << (c.failing ? c.failing : "none");
        // Builds the expected agent log from the row's action list, each line with the OCF_ROOT
        // that action saw.
        std::string agent;
        for (const std::string action : {"stop", "start"}) {
            if (std::string(c.agent).find(action + " ") != std::string::npos) {
                agent += action + " " HA_PKG_DIR "/lib/ocf\n";
            }
        }
        EXPECT_EQ(a.readFile(kAgentLog), agent);
        std::vector<std::string> changes;
        for (const std::string &l : a.toolCalls(HA_CRM_RESOURCE)) {
            // Each crm_resource call ends in the value it set; its last five characters are
            // "false" for the unmanage and " true" for the manage.
            changes.push_back(l.substr(l.size() - 5));
        }
        EXPECT_EQ(joined(changes), "false\n true\n");
        EXPECT_FALSE(a.exists(HA_SKIP_HOSTNAME_FLAG));
        if (c.message != nullptr) {
            EXPECT_TRUE(logged(log, c.message)) << sandbox::allLines(log);
        }
    }
    // Where another user owns /tmp/ha, his folder is moved aside whole and
    // the flag is made in root's own.
    sandbox::Appliance a;
    pair(a);
    crmTools(a);
    a.writeFile("/tmp/ha/mine", "mine");
    // ASSERT stops the test if ownership cannot be changed, since the checks after it would then
    // test nothing.
    ASSERT_EQ(chown(a.host("/tmp/ha").c_str(), 1000, 1000), 0);
    std::vector<std::string> log;
    EXPECT_EQ(runPaused(a, [] { printf("%d", HACrmReloadIp()); }, nullptr, &log), "0");
    EXPECT_TRUE(logged(log, "A foreign entry at /tmp/ha was moved aside to /tmp/.foreign-ha.")) << sandbox::allLines(log);
    EXPECT_FALSE(a.exists("/tmp/ha/mine"));
    EXPECT_FALSE(a.exists(HA_SKIP_HOSTNAME_FLAG));
}

// HACrmLocateResource answers 1 when the named node appears in a line of crm_resource --locate
// output, and HACrmIsResourceLocated when any node does. A trailing word such as Master is
// ignored, while a line with nothing or a space two characters after its colon names no node.
TEST(HACrmLocateResource, Outputs)
{
    const struct {
        const char *out;
        int status;
        const char *want;   // nodeB, nodeA, anywhere
        bool error;
    } cases[] = {
        {"resource DRBD is running on: nodeB\n", 0, "101", false},
        {"resource DRBD is running on: nodeB Master\n", 0, "101", false},
        {" Master\n", 0, "000", false},
        {"running on: nodeA\nrunning on: nodeB\n", 0, "111", false},
        {"", 234, "000", false},
        {"resource DRBD is running on: nodeB\n", 1, "000", true},
        {"x:\n", 0, "000", false},
        {"x:y\n", 0, "000", false},
        {"x: \n", 0, "000", false},
        {"x:  nodeB\n", 0, "000", false},
        // The name begins two characters after the colon, whatever they are.
        {"is:xnodeB\n", 0, "101", false},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        pair(a);
        crmTools(a);
        locate(a, "DRBD", c.out, c.status);
        std::vector<std::string> log;
        std::string out = runPrinting(a, [] {
            int b = HACrmLocateResource("nodeB", "DRBD");
            int x = HACrmLocateResource("nodeA", "DRBD");
            printf("%d%d%d", b, x, HACrmIsResourceLocated("DRBD"));
        }, &log);
        EXPECT_EQ(out, c.want) << c.out << c.status;
        // Both failing statuses give 000, but only status 1 logs the failure; status 234 with no
        // output logs nothing.
        EXPECT_EQ(logged(log, "Failed to get resource location of DRBD"), c.error) << c.out << c.status;
        EXPECT_EQ(a.toolCalls(HA_CRM_RESOURCE).at(0), "--resource DRBD --locate");
    }
    // Daemons down: nothing asked.
    sandbox::Appliance a;
    pair(a);
    crmTools(a);
    locate(a, "DRBD", "on: nodeB\n");
    a.remove("/run/pacemaker.pid");
    EXPECT_EQ(runPrinting(a, [] { printf("%d", HACrmLocateResource("nodeB", "DRBD")); }), "0");
    EXPECT_TRUE(a.toolCalls(HA_CRM_RESOURCE).empty());
}

// HACrmListNodes reads "id name state" lines from crm_node --list. A node is left out when its
// state is exactly "lost" (not "Lost"), when two spaces precede its name, or when a fourth field
// follows; leading and trailing spaces are accepted.
TEST(HACrmListNodes, Members)
{
    const struct {
        const char *list;
        int status;
        const char *want;
    } cases[] = {
        {"1 nodeA member\n2 nodeB lost\n", 0, "1 nodeA,"},
        {"1 nodeA member\n2 nodeB Lost\n", 0, "2 nodeA,nodeB,"},
        {"1  nodeA member\n2 nodeB member\n", 0, "1 nodeB,"},
        {"1 nodeA member x\n  2 nodeB member \n", 0, "1 nodeB,"},
        {"\n\n", 0, "0 "},
        {"1 nodeA member\n", 1, "-1 old,"},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        pair(a);
        crmTools(a);
        a.writeFile(kNodes, c.list);
        a.writeFile(kNodesStatus, std::to_string(c.status) + "\n");
        std::string out = runPrinting(a, [] {
            // The set starts with "old": a successful listing replaces it, blank lines leaving it
            // empty, while a failing crm_node returns -1 and leaves it as it was.
            std::set<std::string> nodes = {"old"};
            int n = HACrmListNodes(nodes);
            printf("%d ", n);
            for (const std::string &s : nodes) {
                printf("%s,", s.c_str());
            }
        });
        EXPECT_EQ(out, c.want) << c.list;
        EXPECT_EQ(joined(a.toolCalls(HA_CRM_NODE)), "--list\n");
    }
}

// The digits are the local state, node type 2 and node type 3. Safe mode with both nodes offline
// gives 5 and 5; alpha OFFLINE gives 0s even with DUMMY_END on alpha. Otherwise DUMMY_END on a
// node gives 1, DUMMY_START 4, the sync resources plus DRBD locally 2, and DRBD alone or nothing
// 3. Type 3 gives 0 in every row.
TEST(HAGetNodeServiceState, States)
{
    const struct {
        const char *name;
        const char *status;   // of the node status file
        bool safeMode;
        std::vector<std::pair<const char *, const char *>> located;
        const char *want;     // local, remote, host0
    } cases[] = {
        {"safe mode, offline", "alpha: OFFLINE\nbeta: OFFLINE\n", true, {}, "550"},
        {"offline", "alpha: OFFLINE\nbeta: ONLINE STANDBY\n", false, {{"DUMMY_END", "on: alpha\n"}}, "000"},
        {"end runs", "", false, {{"DUMMY_END", "on: alpha\n"}, {"DUMMY_START", "on: beta\n"}}, "140"},
        {"start only", "", false, {{"DUMMY_START", "on: alpha\n"}}, "430"},
        {"synced", "", false,
         {{"CONF_SYNC", "on: alpha\n"}, {"INFO_SET", "on: alpha\n"}, {"CHECKPOINT_LAST", "on: alpha\n"},
          {"DRBD", "on: alpha\non: beta\n"}},
         "230"},
        {"only DRBD", "", false, {{"DRBD", "on: alpha\n"}}, "330"},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        pair(a);
        crmTools(a);
        // An empty status string keeps the file that pair wrote.
        if (c.status[0] != '\0') {
            a.writeFile(HA_NODE_STATUS_FILE, c.status);
        }
        if (c.safeMode) {
            a.writeFile(HA_SAFE_MODE_FILE, "");
        }
        for (const auto &l : c.located) {
            locate(a, l.first, l.second);
        }
        std::string out = runPrinting(a, [] {
            int local = HAGetLocalServiceState();
            int remote = HAGetNodeServiceState(2);
            printf("%d%d%d", local, remote, HAGetNodeServiceState(3));
        });
        EXPECT_EQ(out, c.want) << c.name;
    }
    // With the running marker gone and the not-running file present, node type 1 answers 0
    // although the safe-mode file exists.
    sandbox::Appliance a;
    pair(a);
    a.remove(HA_RUNNING_MARKER);
    a.writeFile(HA_SAFE_MODE_FILE, "");
    a.writeFile("/tmp/.ha.not.running", "");
    EXPECT_EQ(runPrinting(a, [] { printf("%d", HAGetNodeServiceState(1)); }), "0");
}

// Types 1 and 3 give host0 and types 2 and 4 host1; types 0 and 5 return 0 and leave the buffer
// empty, and an empty host1 makes type 2 fail.
TEST(HAGetNodeHostname, ConfiguredNames)
{
    sandbox::Appliance a;
    pair(a);
    EXPECT_EQ(runPrinting(a, [] {
                  for (int type : {1, 2, 3, 4, 0, 5}) {
                      char out[64] = "";
                      int rc = HAGetNodeHostname(type, out, sizeof(out));
                      printf("%d:%s ", rc, out);
                  }
              }),
              "1:alpha 1:beta 1:alpha 1:beta 0: 0: ");
    a.writeFile(HA_CONF_FILE, "host0=\"alpha\"\nhost1=\"\"\n");
    a.remove(HA_CONF_CACHE_FILE);
    EXPECT_EQ(runPrinting(a, [] {
                  char out[64];
                  printf("%d", HAGetNodeHostname(2, out, sizeof(out)));
              }),
              "0");
}

// The local name comes from HA_HOSTNAME_ORIGINAL_TMP. Types 1 and 2 follow which configured host
// that name is, and 3 and 4 do not. A name matching neither host makes types 1 and 2 fail, and no
// local name at all makes every call fail.
TEST(HAGetSyncLogPath, NodesAndKinds)
{
    const struct {
        const char *local;   // nullptr: no local name at all
        const char *want;    // types 1-4 with kind 0, then type 3 kind 1, type 4 kind 2, type 0
    } cases[] = {
        {"alpha", "velmha_left velmha_right velmha_left velmha_right velmlogset_left -1 -1"},
        {"beta", "velmha_right velmha_left velmha_left velmha_right velmlogset_left -1 -1"},
        {"gamma", "-1 -1 velmha_left velmha_right velmlogset_left -1 -1"},
        {nullptr, "-1 -1 -1 -1 -1 -1 -1"},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        pair(a);
        if (c.local != nullptr) {
            a.writeFile(HA_HOSTNAME_ORIGINAL_TMP, std::string(c.local) + "\n");
        } else {
            a.remove(HA_HOSTNAME_ORIGINAL_TMP);
        }
        std::vector<std::string> log;
        std::string out = runPrinting(a, [] {
            // Clearing the kernel host name leaves the file as the only source of the local name;
            // a failure shows up in the compared output.
            if (sethostname("", 0) != 0) {
                printf("sethostname failed ");
            }
            // Each pair is node type and log kind: kind 1 with type 3 gives the logset file, and
            // kind 2 with type 4 fails in every row.
            const int calls[][2] = {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {3, 1}, {4, 2}, {0, 0}};
            for (const auto &call : calls) {
                char out[128] = "";
                if (HAGetSyncLogPath(call[0], call[1], out, sizeof(out)) != 0) {
                    printf("-1 ");
                } else {
                    std::string p = out;
                    const std::string dir = "/var/lib/ha/sync/";
                    // Strips the sync directory and the last four characters, so only the name
                    // part is compared.
                    printf("%s ", p.rfind(dir, 0) == 0 ? p.substr(dir.size(), p.size() - dir.size() - 4).c_str()
                                                       : p.c_str());
                }
            }
        }, &log);
        EXPECT_EQ(out, std::string(c.want) + " ") << (c.local ? c.local : "none");
        EXPECT_TRUE(logged(log, "Failed to get log prefix")) << sandbox::allLines(log);
        if (c.local == nullptr) {
            EXPECT_TRUE(logged(log, "Failed to get host name"));
            EXPECT_TRUE(logged(log, "Unknown node type: 0"));
        }
    }
    sandbox::Appliance a;
    pair(a);
    // Without the corosync pid file the lookup logs that HA is not running and fails.
    a.remove("/run/corosync.pid");
    std::vector<std::string> log;
    EXPECT_EQ(runPrinting(a, [] {
                  char out[128];
                  printf("%d", HAGetSyncLogPath(3, 0, out, sizeof(out)));
              }, &log),
              "-1");
    EXPECT_TRUE(logged(log, "HA is not running"));
}

}  // namespace
