// The long procedures over the cluster tools, with their pauses recorded
// and the fixture changed between them: bringing a node online, standby,
// waiting for the local services and removing the peer.
#include "ha.h"

#include "ha_crm_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace {

using hatest::allCalls;
using hatest::crmTools;
using hatest::kCibPresent;
using hatest::kLocateDir;
using hatest::kNodes;
using hatest::locate;
using sandbox::logged;
using hatest::pair;
using hatest::pauseSummary;
using hatest::put;
using hatest::runPaused;

// Counts calls equal to the whole line, not ones that merely contain it.
int countCalls(const std::vector<std::string> &calls, const std::string &line)
{
    return static_cast<int>(std::count(calls.begin(), calls.end(), line));
}

// Each row rewrites the status file after chosen pauses. When beta is already ONLINE or missing
// from the file nothing runs; otherwise clearstate goes out once and "node online beta" is sent
// again across 10-second pauses. The function returns 1 in every row, the timeouts included.
TEST(HACrmWaitNodeOnline, StateScripts)
{
    const std::string offline = "alpha: ONLINE\nbeta: OFFLINE\n";
    const std::string online = "alpha: ONLINE\nbeta: ONLINE\n";
    const std::string unknown = "alpha: ONLINE\n";
    const struct {
        const char *name;
        std::string start;
        std::map<int, std::string> afterPause;   // status file after pause n
        const char *pauses;
        int onlines;
        bool timeout;
    } cases[] = {
        {"already online", online, {}, "", 0, false},
        {"unknown", unknown, {}, "", 0, false},
        {"offline throughout", offline, {}, "10,10,10,10,", 5, true},
        {"online after one retry", offline, {{1, online}}, "10,10,", 2, false},
        // Online, then unknown: the retries go on instead of ending there.
        {"online then unknown", offline, {{1, online}, {2, unknown}}, "10,10,10,", 3, false},
        // Online at the third retry but not for long: one more online at once.
        {"falls back at retry 3", offline, {{3, online}, {4, offline}}, "10,10,10,10,10,", 6, true},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        pair(a);
        crmTools(a);
        a.writeFile(HA_NODE_STATUS_FILE, c.start);
        // The map is copied into the callback, so the callback owns its own script for the run.
        auto script = c.afterPause;
        std::vector<std::string> log;
        std::string pauses;
        std::string out = runPaused(a, [] { printf("%d", HACrmWaitNodeOnline(2)); },
                                    [script](int n, unsigned) {
                                        auto it = script.find(n);
                                        if (it != script.end()) {
                                            put(HA_NODE_STATUS_FILE, it->second);
                                        }
                                    },
                                    &log, &pauses);
        EXPECT_EQ(out, "1") << c.name;
        EXPECT_EQ(pauses, c.pauses) << c.name;
        std::vector<std::string> calls = a.toolCalls(HA_CRM);
        EXPECT_EQ(countCalls(calls, "node online beta"), c.onlines) << c.name;
        // clearstate is sent exactly once whenever any online command is.
        EXPECT_EQ(countCalls(calls, "-F node clearstate beta"), c.onlines > 0 ? 1 : 0) << c.name;
        EXPECT_EQ(logged(log, "node online timeout: 6"), c.timeout) << c.name << sandbox::allLines(log);
        if (c.onlines == 0) {
            EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-DEBUG\] libcrm_wait\.cpp:[0-9]+: Remote node is online$)"));
        }
    }
}

// A resource that never leaves the peer: 1202 checks.  Some 2400 tool runs,
// so the two tools are the plain fakes, one program each and no shell:
// the resource located first (DUMMY_START) is always on the peer.
TEST(HACrmStandby, TimesOutWhenResourcesStay)
{
    // The fake crm prints nothing and the fake crm_resource always reports beta, so the first
    // resource checked never leaves. That gives 1202 standby commands and locations, 1201
    // one-second pauses, then clearstate, the standby-failed marker for beta and a result of 0.
    sandbox::Appliance a;
    pair(a);
    a.fakeTool(HA_CRM);
    a.fakeTool(HA_CRM_RESOURCE, "on: beta\n");
    std::vector<std::string> log;
    std::string pauses;
    // More time than the usual minute under the sanitizers.
    EXPECT_EQ(runPaused(a, [] { printf("%d", HACrmStandby(2)); }, nullptr, &log, &pauses, 300), "0");
    EXPECT_EQ(pauseSummary(pauses), "1201x=1201s");
    std::vector<std::string> located = a.toolCalls(HA_CRM_RESOURCE);
    EXPECT_EQ(located.size(), 1202u);
    // Every location call is identical, so the wait never gets past its first resource.
    EXPECT_EQ(countCalls(located, located.front()), 1202) << located.front();
    std::vector<std::string> calls = a.toolCalls(HA_CRM);
    EXPECT_EQ(countCalls(calls, "node standby beta"), 1202);
    EXPECT_EQ(calls.back(), "-F node clearstate beta");
    EXPECT_TRUE(a.exists(HA_STANDBY_FAILED_MARKER "-beta"));
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-ERROR\] libcrm_wait\.cpp:[0-9]+: crm standby timeout \(host: beta\)$)"));
}

// DRBD moves to alpha at the second one-second pause, so standby succeeds after two pauses and
// leaves no failed marker; a failed operation found on alpha still turns the result to 0.
TEST(HACrmStandby, ResourcesLeave)
{
    std::vector<std::string> log;
    std::string pauses;
    // The resources leave after two pauses; then a failed operation here.
    for (bool failed : {false, true}) {
        sandbox::Appliance b;
        pair(b);
        crmTools(b);
        locate(b, "DRBD", "on: beta\n");
        if (failed) {
            b.writeFile(kCibPresent, "node_state[@id=\"alpha\"]\n");
        }
        std::string out = runPaused(b, [] { printf("%d", HACrmStandby(2)); },
                                    [](int n, unsigned) {
                                        if (n == 2) {
                                            put("/.sandbox/locate/DRBD", "on: alpha\n");
                                        }
                                    },
                                    &log, &pauses);
        EXPECT_EQ(out, failed ? "0" : "1");
        EXPECT_EQ(pauses, "1,1,");
        EXPECT_EQ(logged(log, "Local has failed CRM operation"), failed);
        EXPECT_FALSE(b.exists(HA_STANDBY_FAILED_MARKER "-beta"));
    }
}

// One table row a test of its own: the rows that time out take long, and
// parallel runs share them.
struct LocalStartCase {
    // Also names the test instance.
    const char *name;
    std::vector<std::pair<const char *, const char *>> located;
    // Whether alpha's node_state is found, which the wait treats as a failed operation.
    bool failedOp;
    const char *want;
    // Pause count and total seconds, in pauseSummary's form.
    const char *pauses;
    // A line expected in the log, or nullptr for none.
    const char *message;
};

class HACrmWaitLocalStart : public ::testing::TestWithParam<LocalStartCase> {};

TEST_P(HACrmWaitLocalStart, Waits)
{
    const LocalStartCase &c = GetParam();
    sandbox::Appliance a;
    pair(a);
    crmTools(a);
    for (const auto &l : c.located) {
        locate(a, l.first, l.second);
    }
    if (c.failedOp) {
        a.writeFile(kCibPresent, "node_state[@id=\"alpha\"]\n");
    }
    std::vector<std::string> log;
    std::string pauses;
    // The leading :: names the library function, which the fixture class of the same name would
    // otherwise hide.
    std::string out = runPaused(a, [] { printf("%d", ::HACrmWaitLocalStart()); }, nullptr, &log, &pauses);
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(pauseSummary(pauses), c.pauses);
    if (c.message != nullptr) {
        EXPECT_TRUE(logged(log, c.message)) << sandbox::allLines(log);
    }
}

// DUMMY_END on alpha, or on beta with CONF_SYNC, INFO_SET, CHECKPOINT_LAST and DRBD all on alpha,
// succeeds without a pause, and a failed operation fails at once. Incomplete sync gives up after
// 11 pauses of 30 seconds, and nothing located after 172 of 30 seconds. The name field names each
// instance, so it must stay a valid test name.
INSTANTIATE_TEST_SUITE_P(
    Rows, HACrmWaitLocalStart,
    ::testing::Values(
        LocalStartCase{"EndHere", {{"DUMMY_END", "on: alpha\n"}}, false, "1", "0x=0s", nullptr},
        LocalStartCase{"FailedOperation", {}, true, "0", "0x=0s", "Local has failed operation"},
        LocalStartCase{"EndOnThePeerSyncHere",
                       {{"DUMMY_END", "on: beta\n"}, {"CONF_SYNC", "on: alpha\n"}, {"INFO_SET", "on: alpha\n"},
                        {"CHECKPOINT_LAST", "on: alpha\n"}, {"DRBD", "on: alpha\n"}},
                       false, "1", "0x=0s", nullptr},
        LocalStartCase{"EndOnThePeerSyncIncomplete", {{"DUMMY_END", "on: beta\n"}, {"CONF_SYNC", "on: alpha\n"}},
                       false, "0", "11x=330s", "Timed out on checking all end, try to online again"},
        LocalStartCase{"Never", {}, false, "0", "172x=5160s", "Timed out on checking DUMMY_END"}),
    [](const ::testing::TestParamInfo<LocalStartCase> &info) { return std::string(info.param.name); });

// The configuration for pair, the reason given to HAUnbindRemote, and a callback run at each pause
// with its number and its seconds.
struct UnbindCase {
    std::string conf;
    const char *reason;
    std::function<void(int, unsigned)> onPause;
};

// Marks both nodes online before the call, so each case only shapes what happens once it starts.
std::string unbind(sandbox::Appliance &a, const UnbindCase &c, std::vector<std::string> *log, std::string *pauses)
{
    pair(a, c.conf);
    crmTools(a);
    a.writeFile(HA_NODE_STATUS_FILE, "alpha: ONLINE\nbeta: ONLINE\n");
    const char *reason = c.reason;
    return runPaused(a, [reason] { printf("%d", HAUnbindRemote(reason)); }, c.onPause, log, pauses);
}

// The removal sends an UNBIND message carrying the reason, then fences beta, clears its state and
// deletes it from crm, crm_node, the CIB and corosync, while waiting first for it to go offline
// and then to leave the member list.
TEST(HAUnbindRemote, PeerRemoved)
{
    for (const char *ip : {"169.254.1.1", "169.254.1.2"}) {
        sandbox::Appliance a;
        std::vector<std::string> log;
        std::string pauses;
        // The peer goes offline after the first second.
        std::string out = unbind(a, {std::string("drbd_ip0=\"169.254.1.9\"\ndrbd_ip1=\"") + ip + "\"\n",
                                     "user request: admin, v1.2_x-y",
                                     [](int n, unsigned s) {
                                         if (n == 1 && s == 1) {
                                             put(HA_NODE_STATUS_FILE, "alpha: ONLINE\nbeta: OFFLINE\n");
                                         }
                                     }},
                                 &log, &pauses);
        EXPECT_EQ(out, "0") << ip;
        EXPECT_EQ(pauses, "1,30,") << ip;
        // The id passed to crm_node -R changes with the configured drbd_ip1.
        const std::string id = std::string(ip) == "169.254.1.1" ? "16907945" : "33685161";
        std::vector<std::string> calls = allCalls(a);
        // min keeps the slice inside the call list when fewer calls were made, so the comparison
        // fails instead of reading past the end.
        std::vector<std::string> head(calls.begin(), calls.begin() + std::min<size_t>(calls.size(), 11));
        const std::vector<std::string> want = {
            "crm_node --node beta --mesg UNBIND  user request: admin, v1.2_x-y",
            "crm_node --list",
            "crm -F node fence beta",
            "crm -F node clearstate beta",
            "crm node delete beta",
            "crm_node -R " + id + " --force",
            "cibadmin --delete --obj_type nodes --crm_xml <node uname=\"beta\"/>",
            "cibadmin --delete --obj_type status --crm_xml <node_state uname=\"beta\"/>",
            "corosync-objctl -d runtime.totem.pg.mrp.srp.members.beta",
            "crm_node --list",
            "crm_node --list",
        };
        EXPECT_EQ(head, want) << ip;
        // Then the peer's rule constraints, rule 6 included.
        EXPECT_EQ(countCalls(calls, "cibadmin --delete --xpath //rsc_location[@id='RULE_SB_beta']"), 1);
        // Eleven calls of the removal itself, then a delete and a check for each of the nine
        // rules.
        EXPECT_EQ(calls.size(), 11u + 18u);
        EXPECT_TRUE(logged(log, "waiting remote offline:beta:3...."));
        EXPECT_TRUE(logged(log, "waiting remote lost:beta..."));
    }
}

// Each refused row returns -1 with its message and runs neither crm_node nor crm, yet the rule
// constraints are still removed: 16 calls for eight rules without a peer name, 18 for nine with
// one.
TEST(HAUnbindRemote, Refused)
{
    // No peer configured, or a reason that the peer's handler must not see:
    // nothing sent, the constraints still removed.
    const struct {
        const char *name;
        std::string conf;
        const char *reason;
        const char *message;
    } refused[] = {
        {"no remote", "", "r", "No remote already"},
        {"semicolon", "drbd_ip1=\"169.254.1.2\"\n", "x; reboot", "Failed to prepare ais msg [x; reboot]"},
        {"quote", "drbd_ip1=\"169.254.1.2\"\n", "a'b", "Failed to prepare ais msg"},
        {"too long", "drbd_ip1=\"169.254.1.2\"\n", nullptr, "Failed to prepare ais msg"},
    };
    // Used where a row gives no reason; 1020 characters make the message too long.
    const std::string longReason(1020, 'r');
    for (const auto &c : refused) {
        sandbox::Appliance a;
        std::vector<std::string> log;
        UnbindCase uc{c.conf, c.reason != nullptr ? c.reason : longReason.c_str(), nullptr};
        // The no-remote row also empties host1, so no peer name is left.
        if (std::string(c.name) == "no remote") {
            uc.conf = "";
        }
        pair(a, uc.conf);
        if (std::string(c.name) == "no remote") {
            a.writeFile(HA_CONF_FILE, "host0=\"alpha\"\nhost1=\"\"\n");
        }
        crmTools(a);
        // The reason is copied into a string the callback captures, so it stays valid for the
        // whole run.
        const std::string reason = uc.reason;
        std::string out = runPaused(a, [reason] { printf("%d", HAUnbindRemote(reason.c_str())); }, nullptr, &log);
        EXPECT_EQ(out, "-1") << c.name;
        EXPECT_TRUE(logged(log, c.message)) << c.name << sandbox::allLines(log);
        std::vector<std::string> calls = allCalls(a);
        EXPECT_TRUE(a.toolCalls(HA_CRM_NODE).empty()) << c.name;
        EXPECT_TRUE(a.toolCalls(HA_CRM).empty()) << c.name;
        // Rules 0-5, 7 and 8 always; rule 6 needs the peer's name.
        EXPECT_EQ(countCalls(calls, "cibadmin --delete --xpath //rsc_location[@id='RULE_TEMP']"), 1) << c.name;
        EXPECT_EQ(calls.size(), std::string(c.name) == "no remote" ? 16u : 18u) << c.name;
    }
}

// The peer back after every pass: twelve passes, then given up.
TEST(HAUnbindRemote, GivenUpAfterTwelvePasses)
{
    sandbox::Appliance a;
    std::vector<std::string> log;
    std::string pauses;
    std::string out = unbind(a, {"drbd_ip1=\"169.254.1.2\"\n", "r",
                                 [](int, unsigned s) {
                                     // At each one-second pause beta is marked offline; at each
                                     // 30-second pause the member list alternates, listing beta
                                     // after odd ones and dropping it after even ones. The static
                                     // counter keeps its count across callback calls.
                                     static int thirty = 0;
                                     if (s == 30) {
                                         ++thirty;
                                         put(kNodes, thirty % 2 == 1 ? "1 alpha member\n2 beta member\n"
                                                                     : "1 alpha member\n");
                                     } else {
                                         put(HA_NODE_STATUS_FILE, "alpha: ONLINE\nbeta: OFFLINE\n");
                                     }
                                 }},
                             &log, &pauses);
    EXPECT_EQ(out, "-1");
    // Twelve passes of two pauses give 24 pauses totalling 691 seconds, with beta deleted from crm
    // and corosync once per pass.
    EXPECT_EQ(pauseSummary(pauses), "24x=691s");
    std::vector<std::string> calls = allCalls(a);
    EXPECT_EQ(countCalls(calls, "crm node delete beta"), 12);
    EXPECT_EQ(countCalls(calls, "corosync-objctl -d runtime.totem.pg.mrp.srp.members.beta"), 12);
    EXPECT_TRUE(sandbox::hasLine(log, R"(^\[HA-ERROR\] libcrm_wait\.cpp:[0-9]+: Timed out on waiting remote info deleted: beta$)"))
        << sandbox::allLines(log);
}

}  // namespace
