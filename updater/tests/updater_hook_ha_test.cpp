// The HA pre hooks in the sandbox appliance: which hook acts for the HA
// package's layout, the node's role and the pair's status; the tools they
// call and their failures; the working folder in /tmp; and the branches they
// insert, run with sh on message files as the peer would run them.
#include "updt.h"
#include "updater_hook_internal.h"
#include "sandbox.h"
#include "ha_node.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using sandbox::allLines;
using sandbox::hasLine;

constexpr char kInfo[] = "/var/packages/Pairvane/INFO";
constexpr char kVelmha[] = "/var/packages/Pairvane/target/sbin/velmha";
constexpr char kHandler[] = "/var/packages/Pairvane/target/sbin/handle_ais.sh";
constexpr char kLegacyVelmha[] = "/usr/velm/velmha/sbin/velmha";
constexpr char kLegacyHandler[] = "/usr/velm/velmha/sbin/handle_ais.sh";
constexpr char kRsync[] = "/usr/bin/rsync";
constexpr char kCrmNode[] = "/bin/crm_node";
constexpr char kCopy[] = "/tmp/ha/handle_ais.sh";
constexpr char kHaConf[] = "/usr/velm/etc/packages/Pairvane/ha.conf";

// A handler script of the HA package: a case statement over the message
// type, with the variables and functions that the branches use.  It waits
// for its background work so that a test sees the end of it.
constexpr char kHandlerScript[] = R"SH(#!/bin/sh
HA_BIN=/usr/local/bin/fake_ha_bin
HA_PREFIX=/var/packages/Pairvane/target
REMOTE_HOST=peer
log() { echo "log: $*" >> /tmp/handler.log; }
velmha_log() { echo "velmha_log: $*" >> /tmp/handler.log; }
msg_type="$(head -c 8 "$1")"
case "$msg_type" in
"P_CHKREQ")
    echo "old check branch" >> /tmp/handler.log
    ;;
"START   ")
    echo "old start branch" >> /tmp/handler.log
    ;;
"STRUCT  ")
    echo "old struct branch" >> /tmp/handler.log
    ;;
esac
wait
)SH";

// A velmha whose answers are files of the appliance (absent: no output).
constexpr char kVelmhaBody[] = R"SH(case "$1" in
--status) cat /etc/fakeha/status 2>/dev/null ;;
--remote-name) cat /etc/fakeha/remote-name 2>/dev/null ;;
--remote-drbdip) cat /etc/fakeha/drbdip 2>/dev/null ;;
--local-name) echo alpha ;;
esac
exit 0
)SH";

enum class Role { Active, Passive, NoHa };

const char *roleName(Role r)
{
    return r == Role::Active ? "active" : r == Role::Passive ? "passive" : "no HA";
}

// An HA pair seen from this node, both layouts' tools in place.
void pair(sandbox::Appliance &a, bool currentLayout, Role role, const char *status = "healthy")
{
    if (currentLayout) {
        a.writeFile(kInfo, "package=\"Pairvane\"\nversion=\"2.1-0557\"\n");
    }
    if (role != Role::NoHa) {
        sandbox::haNode(a, role == Role::Active);
    }
    if (status != nullptr) {
        a.writeFile("/etc/fakeha/status", std::string(status) + "\n");
    }
    a.writeFile("/etc/fakeha/remote-name", "peer\n");
    a.writeFile("/etc/fakeha/drbdip", "169.254.1.2\n");
    a.fakeToolScript(kVelmha, kVelmhaBody);
    a.fakeToolScript(kLegacyVelmha, kVelmhaBody);
    a.writeFile(kHandler, kHandlerScript, 0755);
    a.writeFile(kLegacyHandler, kHandlerScript, 0755);
    a.fakeTool(kRsync);
    a.fakeTool(kCrmNode);
}

// Both HA hooks, one after the other: "current legacy" results.
sandbox::RunResult bothHooks(sandbox::Appliance &a)
{
    auto r = a.runFunction([] {
        int current = UpdateRemoteHandleAis();
        int legacy = UpdateRemoteHandleAisLegacy();
        printf("%d %d\n", current, legacy);
        fflush(stdout);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
}

// The tool's first word: blanks before it skipped, cut to its buffer less
// the terminator, nothing when the output holds no word or starts with NUL.
TEST(HaPreHooks, ToolWordIsTheFirstWordCutToItsBuffer)
{
    struct Case {
        std::string output;
        size_t size;
        bool ok;
        std::string word;
    } cases[] = {
        {" \n\thealthy degraded\n", 64, true, "healthy"},
        {"healthy", 64, true, "healthy"},
        {"abcdefgh rest", 5, true, "abcd"},
        {"abcd", 5, true, "abcd"},
        {"  \n", 64, false, ""},
        {"", 64, false, ""},
        {std::string("\0ab", 3), 64, false, ""},
        {"word", 1, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        std::string text = c.output;
        FILE *fp = fmemopen(text.data(), text.size(), "r");
        if (text.empty()) {
            fp = fopen("/dev/null", "r");
        }
        ASSERT_NE(fp, nullptr);
        std::string word(c.size + 1, '\x7f');
        EXPECT_EQ(UPDTToolWordRead(fp, word.data(), c.size), c.ok);
        fclose(fp);
        if (c.ok) {
            EXPECT_EQ(std::string(word.c_str()), c.word);
        }
        EXPECT_EQ(word[c.size], '\x7f') << "written past the buffer";
    }
}

TEST(HaPreHooks, LayoutRoleAndStatusDecideWhichHookActs)
{
    const char *statuses[] = {"healthy", "healthy2", nullptr};
    for (bool current : {true, false}) {
        for (Role role : {Role::Active, Role::Passive, Role::NoHa}) {
            for (const char *status : statuses) {
                sandbox::Appliance a;
                pair(a, current, role, status);
                auto r = bothHooks(a);
                std::string what = std::string(current ? "current" : "older") + " layout, " + roleName(role) + ", " +
                                   (status ? status : "no status") + "\n" + allLines(r.syslog);
                const bool acting = role == Role::Active;
                const bool healthy = status != nullptr && std::string(status) == "healthy";
                const int result = acting && status == nullptr ? -1 : 0;
                EXPECT_EQ(r.out, current ? std::to_string(result) + " 0\n" : "0 " + std::to_string(result) + "\n")
                    << what;
                // Only the layout's own tool is asked, and only on the active node.
                EXPECT_EQ(a.toolCalls(current ? kVelmha : kLegacyVelmha).empty(), !acting) << what;
                EXPECT_TRUE(a.toolCalls(current ? kLegacyVelmha : kVelmha).empty()) << what;
                EXPECT_EQ(a.toolCalls(kRsync).size(), acting && healthy ? 1u : 0u) << what;
                EXPECT_EQ(hasLine(r.syslog, R"(^updater_hook_pre_lib\.cpp:\d+ Failed to get HA status$)"),
                          acting && status == nullptr)
                    << what;
                EXPECT_EQ(hasLine(r.syslog, R"(^updater_hook_pre_lib\.cpp:\d+ HA is not healthy\(healthy2\), skip run pre hook$)"),
                          acting && status != nullptr && !healthy)
                    << what;
                if (!(acting && healthy)) {
                    EXPECT_FALSE(a.exists(kCopy)) << what;
                    continue;
                }
                const std::string push = std::string("--port=874 -ltsRcp --password-file=") +
                                         (current ? "/var/packages/Pairvane/etc/confsync/rsync.pw"
                                                  : "/usr/velm/velmha/etc/confsync/rsync.pw") +
                                         " /tmp/ha/handle_ais.sh root@169.254.1.2::velmha_root";
                EXPECT_EQ(a.toolCalls(kRsync), std::vector<std::string>{push}) << what;
                std::string patched = a.readFile(kCopy);
                if (current) {
                    EXPECT_TRUE(hasLine(a.toolCalls(kVelmha), "^--send-webapi-to-remote VELM.Core.Upgrade status 1$"))
                        << what;
                    EXPECT_NE(patched.find("\"P_CHKREQ\")\n    log \"[check patch_new]\""), std::string::npos) << patched;
                    EXPECT_NE(patched.find("\"START   \")\n    log \"[upg start for passive_orx]\""), std::string::npos)
                        << patched;
                    EXPECT_EQ(patched.find("UPDT_PRE"), std::string::npos) << patched;
                    EXPECT_TRUE(a.toolCalls(kCrmNode).empty()) << what;
                } else {
                    EXPECT_FALSE(hasLine(a.toolCalls(kLegacyVelmha), "send-webapi")) << what;
                    EXPECT_NE(patched.find("\"UPDT_PRE\")\n    log \"[UPDT_PRE]\""), std::string::npos) << patched;
                    EXPECT_LT(patched.find("\"UPDT_PRE\")"), patched.find("\"STRUCT  \")")) << patched;
                    EXPECT_EQ(patched.find("check patch_new"), std::string::npos) << patched;
                    EXPECT_EQ(a.toolCalls(kCrmNode), std::vector<std::string>{"--node=peer --mesg=UPDT_PRE"}) << what;
                }
                // The package's own script is never changed.
                EXPECT_EQ(a.readFile(current ? kHandler : kLegacyHandler), kHandlerScript) << what;
            }
        }
    }
}

// Every failure of the current layout's hook is -1 and pushes nothing.  The
// working folder is root's alone: what another user made at its name (a
// link to a folder of his, his folder, a folder anyone may write) is moved
// aside whole, and the hook goes on in root's own.
TEST(HaPreHooks, FailuresPushNothingAndPlantedFoldersAreMovedAside)
{
    struct Case {
        const char *what;
        std::function<void(sandbox::Appliance &)> spoil;
        const char *line;
        bool pushed;
        bool planted = false;
    };
    const std::string failure = R"(^updater_hook_pre_lib\.cpp:\d+ )";
    const std::string moved =
        R"(^file_claim_for_root\.cpp:\d+ A foreign entry at /tmp/ha was moved aside to /tmp/\.foreign-ha\.[0-9a-f]{16}$)";
    const std::vector<Case> cases = {
        {"empty remote name", [](sandbox::Appliance &a) { a.writeFile("/etc/fakeha/remote-name", "\n"); },
         "Failed to get remote host name$", false},
        {"no replication address", [](sandbox::Appliance &a) { a.writeFile("/etc/fakeha/drbdip", ""); },
         "Failed to get remote drbd ip$", false},
        {"missing package script", [](sandbox::Appliance &a) { a.remove(kHandler); },
         "Failed to recover file: /tmp/ha/handle_ais.sh$", false},
        {"failing sed", [](sandbox::Appliance &a) { a.fakeTool("/usr/bin/sed", "", 4); },
         "Failed to sed file: /tmp/ha/handle_ais.sh$", false},
        {"rsync exit 1", [](sandbox::Appliance &a) { a.fakeTool(kRsync, "", 1); },
         "Failed to sync the updated handle ais file to remote$", true},
        {"/tmp/ha a link", [](sandbox::Appliance &a) {
             a.writeFile("/var/planted/mine", "mine");
             a.symlink("/var/planted", "/tmp/ha");
         }, nullptr, true, true},
        {"/tmp/ha another user's", [](sandbox::Appliance &a) {
             a.writeFile("/tmp/ha/mine", "mine");
             EXPECT_EQ(chown(a.host("/tmp/ha").c_str(), 1000, 1000), 0);
         }, nullptr, true, true},
        {"/tmp/ha writable by all", [](sandbox::Appliance &a) {
             a.writeFile("/tmp/ha/mine", "mine");
             EXPECT_EQ(chmod(a.host("/tmp/ha").c_str(), 0777), 0);
         }, nullptr, true, true},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        pair(a, true, Role::Active);
        c.spoil(a);
        auto r = bothHooks(a);
        std::string what = std::string(c.what) + "\n" + allLines(r.syslog);
        EXPECT_EQ(r.out, c.planted ? "0 0\n" : "-1 0\n") << what;
        EXPECT_TRUE(hasLine(r.syslog, c.planted ? moved : failure + c.line)) << what;
        EXPECT_EQ(a.toolCalls(kRsync).size(), c.pushed ? 1u : 0u) << what;
        if (!c.planted) {
            continue;
        }
        EXPECT_FALSE(a.exists("/var/planted/handle_ais.sh")) << what;
        EXPECT_FALSE(a.exists("/tmp/ha/mine")) << what;
        EXPECT_EQ(sandbox::fileForm(a, "/tmp/ha"), "directory uid 0 mode 755") << what;
        auto aside = sandbox::movedAside(a, "/tmp/ha");
        ASSERT_EQ(aside.size(), 1u) << what;
        EXPECT_EQ(a.readFile(aside[0] + "/mine"), "mine") << what;
    }
}

TEST(HaPreHooks, LegacyAnnouncementCountsOnlyAStartFailure)
{
    sandbox::Appliance a;
    pair(a, false, Role::Active);
    a.writeFile(kCrmNode, "not a program", 0644);
    auto r = bothHooks(a);
    // A program that cannot be executed still ran as a child: its exit
    // status is no start failure.
    EXPECT_EQ(r.out, "0 0\n") << allLines(r.syslog);
    EXPECT_EQ(a.toolCalls(kRsync).size(), 1u);
}

TEST(HaPreHooks, DiskInformationIsCopiedOnlyWithHa)
{
    struct Case {
        const char *what;
        Role role;
        bool source;
        bool link;
        bool copied;
        bool logged;
    } cases[] = {
        {"HA with the file", Role::Passive, true, false, true, false},
        {"HA without the file", Role::Active, false, false, false, true},
        {"no HA", Role::NoHa, true, false, false, false},
        {"/tmp/ha a link", Role::Active, true, true, false, true},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        pair(a, true, c.role);
        a.makeDir("/var/lib/ha");
        if (c.link) {
            a.writeFile("/var/planted/info_hd.remote", "planted");
            a.symlink("/var/planted", "/tmp/ha");
        } else if (c.source) {
            a.writeFile("/tmp/ha/info_hd.remote", "disks of the peer");
        }
        auto r = a.runFunction([] { return CopyHAInfoHdRemote(); });
        std::string what = std::string(c.what) + "\n" + allLines(r.syslog);
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(a.readFile("/var/lib/ha/info_hd.remote"), c.copied ? "disks of the peer" : "") << what;
        EXPECT_EQ(hasLine(r.syslog, R"(^updater_hook_pre_lib\.cpp:\d+ Failed to copy /tmp/ha/info_hd.remote$)"),
                  c.logged)
            << what;
    }
}

// The patched handler on the peer: a patch-check request answered through
// crm_node, and requests whose id or path could make root move or remove
// another file.
class PatchCheckBranch : public ::testing::Test {
protected:
    void SetUp() override
    {
        pair(a_, true, Role::Active);
        auto r = bothHooks(a_);
        ASSERT_EQ(r.out, "0 0\n") << allLines(r.syslog);
        a_.writeFile("/etc.defaults/VERSION", "productversion=\"7.2\"\n");
        a_.fakeTool("/usr/velm/bin/velmwebapi", R"({"data": {"allow_upgrade": true}, "success": true})" "\n");
        a_.fakeTool("/usr/velm/bin/velmgetkeyvalue", "7.2\n");
        a_.fakeToolScript("/usr/velm/sbin/velmupgrade", "cat /tmp/server.pat.size >> /etc/fakeha/sizes\n");
        // The answer is kept where the test can read it.
        a_.fakeToolScript("/usr/bin/crm_node", "f=\"${2#--mesg=-fIlE-:}\"\ncat \"$f\" > /etc/fakeha/answer\n");
        for (const char *victim : {"/victim", "/other", "/good.pat"}) {
            a_.writeFile(victim, "keep me");
        }
        a_.writeFile("/sub/x.pat", "keep me");
        a_.symlink("/victim", "/link.pat");
    }

    // Sends a patch-check request from process id pid (as text) for path.
    sandbox::RunResult request(const std::string &pid, const std::string &path)
    {
        std::string msg = "P_CHKREQ";
        char field[16];
        snprintf(field, sizeof(field), "%8s", pid.c_str());
        msg += field;
        msg += path;
        msg.resize(512, '\0');
        a_.writeFile("/tmp/ha/msg", msg);
        a_.remove("/etc/fakeha/answer");
        return a_.run({"/bin/sh", kCopy, "/tmp/ha/msg"}, "/", 30);
    }

    std::string answer() const { return a_.readFile("/etc/fakeha/answer"); }

    bool untouched() const
    {
        for (const char *victim : {"/victim", "/other", "/good.pat", "/sub/x.pat"}) {
            if (a_.readFile(victim) != "keep me") {
                return false;
            }
        }
        return a_.exists("/link.pat") && !a_.exists("/run/victim") && !a_.exists("/run/good.pat");
    }

    sandbox::Appliance a_;
};

TEST_F(PatchCheckBranch, RequestIsAnswered)
{
    auto r = request("4242", "/good.pat");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answer(), "P_CHKRES\n4242\n0");
    EXPECT_EQ(a_.toolCalls("/usr/bin/crm_node").size(), 1u);
    EXPECT_TRUE(hasLine(a_.toolCalls("/usr/bin/crm_node"), R"(^--node=peer --mesg=-fIlE-:/tmp/ha/\.ha\.patch\.check\.\d+$)"));
    EXPECT_EQ(a_.toolCalls("/usr/velm/sbin/velmupgrade"), std::vector<std::string>{"--check-pat /good.pat"});
    EXPECT_TRUE(untouched());
    // Half the size for another release than 6.2.2; the file goes at the end.
    EXPECT_EQ(a_.readFile("/etc/fakeha/sizes"), "3\n");
    EXPECT_FALSE(a_.exists("/tmp/server.pat.size"));
    EXPECT_FALSE(a_.exists("/tmp/ha/msg"));
    std::string log = a_.readFile("/tmp/handler.log");
    EXPECT_NE(log.find("log: [check patch_new]"), std::string::npos) << log;
    EXPECT_EQ(log.find("old check branch"), std::string::npos) << log;
}

// The size file lands on its name only: whatever another user put at the
// name (a link to a file or to a directory, a directory) is moved aside,
// never followed or written into, and the check reads root's file.
TEST_F(PatchCheckBranch, SizeFileLandsOnItsNameOnly)
{
    const std::string name = "/tmp/server.pat.size";
    struct Case {
        const char *what;
        std::function<void(sandbox::Appliance &)> plant;
    } cases[] = {
        {"link to a file", [&](sandbox::Appliance &a) { a.symlink("/etc/victim", name); }},
        {"link to a directory", [&](sandbox::Appliance &a) { a.symlink("/etc/cron.d", name); }},
        {"directory", [&](sandbox::Appliance &a) { a.makeDir(name); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        a_.run({"/bin/sh", "-c", "rm -rf /tmp/server.pat.size /tmp/.foreign-* /etc/cron.d /etc/fakeha/sizes"});
        a_.writeFile("/etc/victim", "keep me");
        a_.makeDir("/etc/cron.d");
        c.plant(a_);
        const std::string form = sandbox::fileForm(a_, name);
        ASSERT_EQ(lchown(a_.host(name).c_str(), 1000, 1000), 0);
        auto r = request("4242", "/good.pat");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(answer(), "P_CHKRES\n4242\n0");
        EXPECT_EQ(a_.readFile("/etc/victim"), "keep me");
        EXPECT_TRUE(std::filesystem::is_empty(a_.host("/etc/cron.d")));
        EXPECT_EQ(a_.readFile("/etc/fakeha/sizes"), "3\n");
        EXPECT_FALSE(a_.exists(name));
        // The user's entry stands beside the name as it was (still his, a
        // directory still empty), and no temporary file of root's is left.
        std::vector<std::string> aside = sandbox::movedAside(a_, name);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(sandbox::fileForm(a_, aside[0]), std::regex_replace(form, std::regex("uid 0"), "uid 1000"));
        if (std::string(c.what) == "directory") {
            EXPECT_TRUE(std::filesystem::is_empty(a_.host(aside[0])));
        }
        for (const char *dir : {"/tmp", "/run"}) {
            for (const auto &e : std::filesystem::directory_iterator(a_.host(dir))) {
                std::string file = e.path().filename().string();
                EXPECT_TRUE(file.find("server.pat.size") == std::string::npos || a_.host(aside[0]) == e.path())
                    << e.path();
            }
        }
    }
}

TEST_F(PatchCheckBranch, FailedCheckMovesAndRemovesThePatch)
{
    a_.fakeTool("/usr/velm/sbin/velmupgrade", "bad patch\n", 1);
    auto r = request("4242", "/good.pat");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answer(), "P_CHKRES\n4242\n3");
    EXPECT_EQ(a_.toolCalls("/usr/velm/sbin/velmupgrade"),
              (std::vector<std::string>{"--check-pat /good.pat", "--check-pat /run//good.pat"}));
    EXPECT_FALSE(a_.exists("/good.pat"));
    EXPECT_FALSE(a_.exists("/run/good.pat"));
    std::string log = a_.readFile("/tmp/handler.log");
    EXPECT_NE(log.find("log: move patch and try again"), std::string::npos) << log;
    EXPECT_NE(log.find("log: check-pat failed: velmupgrade --check-pat fail"), std::string::npos) << log;
}

TEST_F(PatchCheckBranch, UpgradeNotAllowed)
{
    a_.fakeTool("/usr/velm/bin/velmwebapi", R"({"data": {"allow_upgrade": false, "reason": "no enough volume space"}})");
    auto r = request("77", "/good.pat");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(answer(), "P_CHKRES\n77\n2");
    EXPECT_TRUE(a_.toolCalls("/usr/velm/sbin/velmupgrade").empty());
}

TEST_F(PatchCheckBranch, UnsafeRequestsMoveAndRemoveNothing)
{
    struct Case {
        const char *pid;
        const char *path;
    } cases[] = {
        {"4242", "/victim other"}, {"4242", "/*"},        {"4242", "/../victim"}, {"4242", "/link.pat"},
        {"4242", "/sub/x.pat"},    {"4242", "relative"},  {"4242", ""},           {"12;x", "/good.pat"},
        {"", "/good.pat"},
    };
    for (const auto &c : cases) {
        auto r = request(c.pid, c.path);
        std::string what = std::string("pid '") + c.pid + "' path '" + c.path + "'\n" + r.err;
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_TRUE(untouched()) << what;
        std::string got = answer();
        EXPECT_TRUE(got.size() >= 2 && got.compare(got.size() - 2, 2, "\n1") == 0) << what << "\n" << got;
        EXPECT_TRUE(a_.toolCalls("/usr/velm/sbin/velmupgrade").empty()) << what;
    }
}

// A message of a type with an empty payload.
void message(sandbox::Appliance &a, const std::string &type)
{
    std::string msg = type;
    msg.resize(512, '\0');
    a.writeFile("/tmp/ha/msg", msg);
}

// The peer with the patched handler and the tools its passive-start
// branch runs; the upgrade tool exits with upgradeStatus.
void passivePeer(sandbox::Appliance &a, int upgradeStatus)
{
    pair(a, true, Role::Active);
    EXPECT_EQ(bothHooks(a).out, "0 0\n");
    a.fakeTool("/sbin/initctl");
    a.fakeTool("/usr/local/bin/fake_ha_bin");
    a.fakeTool("/usr/velm/bin/velmsetkeyvalue");
    a.fakeTool("/usr/velm/sbin/velmupgrade", "", upgradeStatus);
}

// The passive-start branch on the peer: a new HA package starts the passive
// upgrade itself; an older one is driven by the branch.
TEST(PassiveStartBranch, PackageVersionAndPatch)
{
    struct Case {
        const char *what;
        const char *haVersion;
        const char *hybrid;
        const char *productVersion;
        const char *patch;          // planted patch, nullptr: none
        int upgradeStatus;
        std::vector<std::string> haBin;
        std::vector<std::string> upgrade;
        bool constraintKept;
    };
    const std::vector<Case> cases = {
        {"package above 556", "2.1-0557", "false", "7.2", nullptr, 0, {"--upg-start-passive"}, {}, true},
        {"older package, no patch", "2.1-0556", "false", "7.2", nullptr, 0, {}, {"--patch /run//user@example.com"}, true},
        {"older package, hybrid patch there", "2.1-0556", "true", "6.2", "/upd@te_passv.pat", 0,
         {"--upg-start-passive"}, {}, false},
        {"older package, upgrade fails", "2.1-0556", "false", "7.2", nullptr, 1, {"--unbind-local"},
         {"--patch /run//user@example.com"}, true},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        passivePeer(a, c.upgradeStatus);
        a.fakeToolScript("/usr/velm/bin/velmgetkeyvalue", std::string("case \"$1 $2\" in\n") +
                                                             "\"/var/packages/Pairvane/INFO version\") echo " +
                                                             c.haVersion + " ;;\n\"" + kHaConf + " is_hybrid\") echo " +
                                                             c.hybrid + " ;;\n\"/etc.defaults/VERSION productversion\") echo " +
                                                             c.productVersion + " ;;\nesac\n");
        a.writeFile("/var/lib/ha/ha.upg", "role=active\n");
        a.writeFile("/var/lib/ha/upg.passive.constraint", "x");
        if (c.patch != nullptr) {
            a.writeFile(c.patch, "patch");
        }
        message(a, "START   ");
        auto r = a.run({"/bin/sh", kCopy, "/tmp/ha/msg"}, "/", 30);
        std::string log = a.readFile("/tmp/handler.log");
        std::string what = std::string(c.what) + "\n" + r.err + log;
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(a.toolCalls("/sbin/initctl"), std::vector<std::string>{"stop pkg-velmha-upgrade-passive-prestart"})
            << what;
        EXPECT_EQ(a.toolCalls("/usr/local/bin/fake_ha_bin"), c.haBin) << what;
        EXPECT_EQ(a.toolCalls("/usr/velm/sbin/velmupgrade"), c.upgrade) << what;
        const bool driven = std::string(c.haVersion) == "2.1-0556";
        EXPECT_EQ(a.toolCalls("/usr/velm/bin/velmsetkeyvalue"),
                  driven ? std::vector<std::string>{"/var/lib/ha/ha.upg role passive"} : std::vector<std::string>{})
            << what;
        EXPECT_EQ(a.exists("/var/lib/ha/ha.upg"), !driven) << what;
        EXPECT_EQ(a.exists("/var/lib/ha/upg.passive.constraint"), c.constraintKept) << what;
        EXPECT_EQ(log.find("velmha_log: notice upgrade passive by modified ais") != std::string::npos, driven) << what;
        EXPECT_EQ(log.find("velmha_log: err fail to velmupgrade --patch /user@example.com") != std::string::npos,
                  c.upgradeStatus != 0)
            << what;
        EXPECT_EQ(log.find("old start branch"), std::string::npos) << what;
    }
}

// The passive node's patch follows the pair's own configuration: the cache
// in /tmp counts only as root left it (a regular file of root's with one
// link that nobody else may write).
TEST(PassiveStartBranch, OnlyRootsCacheChoosesThePatch)
{
    sandbox::Appliance a;
    passivePeer(a, 0);
    // The key's value as the file holds it.
    a.fakeToolScript("/usr/velm/bin/velmgetkeyvalue", "sed -n \"s/^$2=\\\"\\{0,1\\}\\([^\\\"]*\\)\\\"\\{0,1\\}$/\\1/p\" \"$1\"\n");
    a.writeFile(kInfo, "version=\"2.1-0556\"\n");
    a.writeFile("/etc.defaults/VERSION", "productversion=\"7.2\"\n");
    a.writeFile(kHaConf, "is_hybrid=\"true\"\n");
    a.writeFile("/etc/rootfile", "is_hybrid=false\n");
    struct Case {
        const char *what;
        std::function<void()> plant;
        const char *patch;
    };
    const char *kCache = "/tmp/.ha.conf";
    const std::vector<Case> cases = {
        {"root's cache", [&] { a.writeFile(kCache, "is_hybrid=false\n"); }, "/user@example.com"},
        {"no cache", [] {}, "/upd@te_passv.pat"},
        {"user's cache",
         [&] {
             a.writeFile(kCache, "is_hybrid=false\n");
             ASSERT_EQ(chown(a.host(kCache).c_str(), 1000, 1000), 0);
         },
         "/upd@te_passv.pat"},
        {"root's cache anyone may write",
         [&] {
             a.writeFile(kCache, "is_hybrid=false\n");
             ASSERT_EQ(chmod(a.host(kCache).c_str(), 0666), 0);
         },
         "/upd@te_passv.pat"},
        {"link to a root file", [&] { a.symlink("/etc/rootfile", kCache); }, "/upd@te_passv.pat"},
        {"hard link to a root file",
         [&] { ASSERT_EQ(link(a.host("/etc/rootfile").c_str(), a.host(kCache).c_str()), 0); }, "/upd@te_passv.pat"},
    };
    for (const auto &c : cases) {
        a.remove(kCache);
        c.plant();
        size_t before = a.toolCalls("/usr/velm/sbin/velmupgrade").size();
        message(a, "START   ");
        auto r = a.run({"/bin/sh", kCopy, "/tmp/ha/msg"}, "/", 30);
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
        auto calls = a.toolCalls("/usr/velm/sbin/velmupgrade");
        ASSERT_EQ(calls.size(), before + 1) << c.what << "\n" << r.err << a.readFile("/tmp/handler.log");
        EXPECT_EQ(calls.back(), std::string("--patch /run/") + c.patch) << c.what;
    }
}

// The older layout's pre-update branch: once the patch is there and this
// node is in standby, it clears the busy flag for ten seconds, then ends
// when this node is online.
TEST(PreUpdateBranch, WaitsForStandbyThenOnline)
{
    sandbox::Appliance a;
    pair(a, false, Role::Active);
    ASSERT_EQ(bothHooks(a).out, "0 0\n");
    // Found before the system's sleep on the run's PATH: no real waiting.
    a.fakeTool("/usr/sbin/sleep");
    a.fakeTool("/bin/crm", "Node alpha: standby\nOnline: [ alpha beta ]\n");
    a.writeFile("/user@example.com", "patch");
    a.writeFile("/tmp/ha/ha_remote_busy", "");
    message(a, "UPDT_PRE");
    auto r = a.run({"/bin/sh", kCopy, "/tmp/ha/msg"}, "/", 30);
    std::string log = a.readFile("/tmp/handler.log");
    EXPECT_EQ(r.status, 0) << r.err << log;
    EXPECT_FALSE(r.timedOut);
    EXPECT_NE(log.find("log: [UPDT_PRE]"), std::string::npos) << log;
    EXPECT_EQ(log.find("old struct branch"), std::string::npos) << log;
    EXPECT_EQ(a.toolCalls("/usr/sbin/sleep"), std::vector<std::string>(10, "1"));
    EXPECT_EQ(a.toolCalls("/bin/crm"), (std::vector<std::string>{"status", "status"}));
    EXPECT_FALSE(a.exists("/tmp/ha/ha_remote_busy"));
}

}  // namespace
