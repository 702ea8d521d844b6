// The page-table-isolation hook in the sandbox appliance: the local setting
// from the web API, the request to the peer through crm_node, and the
// peer's answer in the return file that the fake crm_node writes for the
// process id of the request.
#include "updt.h"
#include "ha.h"
#include "sandbox.h"
#include "ha_node.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace {

using sandbox::allLines;
using sandbox::hasLine;

// Paths of the fake tools: the web API prints the local setting, velmha prints the peer's host
// name and crm_node carries the request; the current layout uses the /usr/local/bin pair, the
// older one the other two.
constexpr char kWebApi[] = "/usr/velm/bin/velmwebapi";
constexpr char kLocalVelmha[] = "/usr/local/bin/velmha";
constexpr char kLocalCrmNode[] = "/usr/local/bin/crm_node";
constexpr char kOldVelmha[] = "/usr/velm/velmha/sbin/velmha";
constexpr char kLegacyCrmNode[] = "/usr/bin/crm_node";
// The hook reads data.enable_spectre_meltdown_mitigation from the local web API output and accepts
// it only as a JSON boolean; the "setting as text" case shows a quoted "true" is refused.
constexpr char kLocalOn[] = R"({"data": {"enable_spectre_meltdown_mitigation": true}, "success": true})";
constexpr char kLocalOff[] = R"({"data": {"enable_spectre_meltdown_mitigation": false}, "success": true})";
// The peer's answer counts as success only when "success" is the boolean true; a false value or
// the text "true" both lead to the WebAPI failure line.
constexpr char kAnswerOk[] = R"({"success": true})";

// The peer answers with /etc/fakeha/answer, when there is one, in the
// return file named by the id in bytes 9-16 of the request.
constexpr char kCrmNodeBody[] = R"SH(id="$(printf '%s' "$4" | cut -c9-16 | tr -d ' ')"
if [ -f /etc/fakeha/answer ]; then cp /etc/fakeha/answer "/tmp/ha/ha.webapi.return.$id"; fi
)SH";

// Describes one appliance setup. The defaults give a current-layout active node at build 25000
// that supports the setting, reads it as enabled and whose peer answers success, so the plain
// "enabled" case expects full success.
struct Pair {
    bool current = true;
    bool active = true;
    const char *support = "yes";
    const char *local = kLocalOn;
    const char *answer = kAnswerOk;   // nullptr: the peer stays silent
    const char *remoteName = "peer\n";
    const char *build = "25000";
};

// The Pairvane INFO file is written only for the current layout, and the same flag picks which
// velmha and crm_node paths get faked. The answer file only has to exist before the run, because
// the crm_node script copies it when it is called.
void pair(sandbox::Appliance &a, const Pair &p)
{
    if (p.current) {
        a.writeFile("/var/packages/Pairvane/INFO", "package=\"Pairvane\"\n");
    }
    sandbox::haNode(a, p.active);
    a.systemInfo({{"support_spectre_meltdown_mitigation", p.support}});
    a.systemVersion({{"buildnumber", p.build}});
    a.fakeTool(kWebApi, p.local);
    a.fakeTool(p.current ? kLocalVelmha : kOldVelmha, p.remoteName);
    a.fakeToolScript(p.current ? kLocalCrmNode : kLegacyCrmNode, kCrmNodeBody);
    if (p.answer != nullptr) {
        a.writeFile("/etc/fakeha/answer", p.answer);
    }
}

// The pre table's last rows for the system's build: the runner's result.
sandbox::RunResult lastRows(sandbox::Appliance &a)
{
    // Runs three pre-table rows starting at index 5 with the system's own build number and prints
    // the runner's return code on one line, so cases compare against "0\n" or "255\n"; the flush
    // makes sure the number reaches r.out before the function returns.
    auto r = a.runFunction([] {
        printf("%d\n", UPDTHookRunRows(&gHookTable.pre[5], 3, 1, UPDTHookBuildNumber()));
        fflush(stdout);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
}

// Every hook log line starts with the library's source file name and a line number, and this
// anchored prefix ties each match to that file.
const std::string kPrefix = R"(^updater_hook_pre_lib\.cpp:\d+ )";

TEST(KptiHook, LocalAndRemoteAnswers)
{
    struct Case {
        const char *what;
        Pair pair;
        const char *result;
        std::vector<std::string> lines;
        const char *requested;   // the value sent to the peer, nullptr: none sent
    };
    // Builds a Pair from the defaults with exactly one change, so each case shows only what
    // differs from the succeeding setup.
    auto with = [](auto change) {
        Pair p;
        change(p);
        return p;
    };
    // 255 is the runner's failure code. A null request means crm_node must never be called: an
    // unreadable local setting, a missing peer name and an unsupported model all stop before the
    // peer is asked. Messages are matched as the hook spells them, including "resposne".
    const std::vector<Case> cases = {
        {"enabled", Pair{}, "0\n", {"KPTI setting: enabled$", "Succeeded in synchronizing KPTI setting$"}, "true"},
        {"disabled", with([](Pair &p) { p.local = kLocalOff; }), "0\n", {"KPTI setting: disabled$"}, "false"},
        {"no data", with([](Pair &p) { p.local = R"({"success": true})"; }), "255\n",
         {"Failed to check KPTI resposne$", "Failed to get local KPTI setting$"}, nullptr},
        {"setting as text", with([](Pair &p) { p.local = R"({"data": {"enable_spectre_meltdown_mitigation": "true"}})"; }),
         "255\n", {"Failed to check KPTI resposne$"}, nullptr},
        {"no JSON", with([](Pair &p) { p.local = "oops"; }), "255\n", {"Failed to check KPTI resposne$"}, nullptr},
        {"no output", with([](Pair &p) { p.local = ""; }), "255\n", {"Failed to check KPTI resposne$"}, nullptr},
        {"peer refuses", with([](Pair &p) { p.answer = R"({"success": false})"; }), "255\n",
         {R"(WebAPI failure: /tmp/ha/ha\.webapi\.return\.\d+$)", "Failed to set remote KPTI$"}, "true"},
        {"peer's success as text", with([](Pair &p) { p.answer = R"({"success": "true"})"; }), "255\n",
         {"WebAPI failure: "}, "true"},
        {"host name without line end", with([](Pair &p) { p.remoteName = "peer"; }), "0\n", {"Succeeded"}, "true"},
        {"empty host name", with([](Pair &p) { p.remoteName = "\n"; }), "255\n",
         {"Failed to get remote host name$", "Failed to get remote hostname$"}, nullptr},
        {"older layout", with([](Pair &p) { p.current = false; }), "0\n", {"Succeeded"}, "true"},
        {"model without the setting", with([](Pair &p) { p.support = "no"; }), "0\n", {"Do not support KPTI$"}, nullptr},
    };
    // Each case gets a fresh appliance, so files and recorded tool calls from earlier cases do not
    // carry over.
    for (const auto &c : cases) {
        sandbox::Appliance a;
        pair(a, c.pair);
        auto r = lastRows(a);
        std::string what = std::string(c.what) + "\n" + allLines(r.syslog);
        EXPECT_EQ(r.out, c.result) << what;
        EXPECT_TRUE(hasLine(r.syslog, kPrefix + "Start synchronizing KPTI setting$")) << what;
        for (const auto &line : c.lines) {
            EXPECT_TRUE(hasLine(r.syslog, kPrefix + line)) << line << "\n" << what;
        }
        // The calls are read from whichever crm_node path the case's layout fakes.
        auto calls = a.toolCalls(c.pair.current ? kLocalCrmNode : kLegacyCrmNode);
        if (c.requested == nullptr) {
            EXPECT_TRUE(calls.empty()) << what;
            continue;
        }
        ASSERT_EQ(calls.size(), 1u) << what;
        // Type, process id and request start at bytes 1, 9 and 17.
        const std::string head = "--node peer --mesg ";
        ASSERT_EQ(calls[0].compare(0, head.size(), head), 0) << calls[0];
        std::string request = calls[0].substr(head.size());
        EXPECT_EQ(request.substr(0, 8), "API_REQ ") << request;
        // The id field must be spaces followed by a positive number with no leading zero; the fake
        // crm_node cuts out these same bytes and drops the spaces to name the return file.
        EXPECT_TRUE(hasLine({request.substr(8, 8)}, "^ *[1-9][0-9]*$")) << request;
        EXPECT_EQ(request.substr(16), std::string("--exec api=VELM.Core.Hardware.SpectreMeltdown method=set version=1 "
                                                  "enable_spectre_meltdown_mitigation=") +
                                          c.requested)
            << request;
        // The local web API is called exactly once, with the get method, even in the cases where
        // setting the value on the peer fails.
        EXPECT_EQ(a.toolCalls(kWebApi),
                  std::vector<std::string>{"--exec api=VELM.Core.Hardware.SpectreMeltdown method=get version=1"});
    }
}

// When the node is passive, or the build is anything but 25000, the hook returns 0 without calling
// the web API or logging its start line; the build 25000 case shows the same setup does run.
TEST(KptiHook, NothingToDo)
{
    struct Case {
        const char *what;
        Pair pair;
        bool ran;
    } cases[] = {
        {"passive node", [] { Pair p; p.active = false; return p; }(), false},
        {"build 25001", [] { Pair p; p.build = "25001"; return p; }(), false},
        {"build 25000", Pair{}, true},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        pair(a, c.pair);
        auto r = lastRows(a);
        std::string what = std::string(c.what) + "\n" + allLines(r.syslog);
        EXPECT_EQ(r.out, "0\n") << what;
        EXPECT_EQ(a.toolCalls(kWebApi).size(), c.ran ? 1u : 0u) << what;
        // There is no kPrefix here, so a start line from any source counts against a skipped run.
        EXPECT_EQ(hasLine(r.syslog, "Start synchronizing KPTI setting"), c.ran) << what;
    }
}

// Only a cluster known to have no second node skips the synchronisation;
// an unknown state (no cluster daemons) does not.
TEST(KptiHook, PassiveServerDecides)
{
    // An empty host1 means the cluster configuration lists no second host.
    struct Case {
        const char *what;
        bool daemons;
        const char *host1;
        bool skipped;
    } cases[] = {
        {"one node online, no other", true, "", true},
        {"both online", true, "beta", false},
        {"state unknown", false, "beta", false},
    };
    for (const auto &c : cases) {
        sandbox::Appliance a;
        pair(a, Pair{});
        // Lays out the cluster state the HA code reads; the corosync and pacemaker pid files are
        // written only in the cases with daemons, and without them the state counts as unknown.
        a.makeDir("/run/velmsdk/lock");
        a.writeFile(HA_CONF_FILE, std::string("host0=\"alpha\"\nhost1=\"") + c.host1 + "\"\n");
        a.writeFile(HA_HOSTNAME_ORIGINAL_TMP, "alpha\n");
        if (c.daemons) {
            a.writeFile(HA_COROSYNC_PID_FILE, "1\n");
            a.writeFile(HA_PACEMAKER_PID_FILE, "1\n");
        }
        // The status file lists beta as online only when the configuration names it.
        a.writeFile(HA_NODE_STATUS_FILE, std::string("alpha: ONLINE\n") + (*c.host1 ? "beta: ONLINE\n" : ""));
        auto r = lastRows(a);
        std::string what = std::string(c.what) + "\n" + allLines(r.syslog);
        EXPECT_EQ(r.out, "0\n") << what;
        EXPECT_EQ(hasLine(r.syslog, kPrefix + "Cluster without passive server, skip synchronizing KPTI setting$"),
                  c.skipped)
            << what;
        // A skip happens before anything else, so not even the local web API call is made.
        EXPECT_EQ(a.toolCalls(kWebApi).empty(), c.skipped) << what;
    }
}

// A peer that never answers fails after about ten seconds, also when an
// earlier process of the same id left a "success" behind.
TEST(KptiHook, SilentPeerWithStaleAnswer)
{
    // With no answer file, the fake crm_node copies nothing and the return file never appears.
    sandbox::Appliance a;
    Pair p;
    p.answer = nullptr;
    pair(a, p);
    auto r = a.runFunction([] {
        // Plants a success answer under this process's own id, the id the hook puts in its
        // request. The expected "-1 0 1" means SyncKPTISetting returns -1, the planted file is
        // gone and at least nine seconds passed, so the old file was not taken as the answer.
        char stale[64];
        snprintf(stale, sizeof(stale), "/tmp/ha/ha.webapi.return.%d", static_cast<int>(getpid()));
        mkdir("/tmp/ha", 0755);
        FILE *f = fopen(stale, "w");
        fputs(R"({"success": true})", f);
        fclose(f);
        // time() counts whole seconds, so the check asks for at least 9 rather than 10 to allow
        // for rounding.
        time_t start = time(nullptr);
        int rc = SyncKPTISetting();
        printf("%d %d %d\n", rc, access(stale, F_OK) == 0, time(nullptr) - start >= 9 ? 1 : 0);
        fflush(stdout);
        return 0;
    });
    EXPECT_EQ(r.out, "-1 0 1\n") << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, kPrefix + R"(No response: /tmp/ha/ha\.webapi\.return\.\d+$)")) << allLines(r.syslog);
    EXPECT_TRUE(hasLine(r.syslog, kPrefix + "Failed to set remote KPTI$")) << allLines(r.syslog);
}

// A link planted as the working folder is moved aside: the answer is
// looked for in root's own folder only.
TEST(KptiHook, PlantedWorkingFolderIsMovedAside)
{
    sandbox::Appliance a;
    pair(a, Pair{});
    // /tmp/ha starts as a link to another folder. The hook must move it aside, make a root-owned
    // 755 folder, still send exactly one request and find the answer. The link's target stays
    // empty, so nothing was written through it.
    a.makeDir("/var/planted");
    a.symlink("/var/planted", "/tmp/ha");
    auto r = lastRows(a);
    EXPECT_EQ(r.out, "0\n") << allLines(r.syslog);
    EXPECT_EQ(a.toolCalls(kLocalCrmNode).size(), 1u);
    EXPECT_TRUE(hasLine(r.syslog, R"(^file_claim_for_root\.cpp:\d+ A foreign entry at /tmp/ha was moved aside to )"))
        << allLines(r.syslog);
    EXPECT_EQ(sandbox::fileForm(a, "/tmp/ha"), "directory uid 0 mode 755");
    EXPECT_TRUE(std::filesystem::is_empty(a.host("/var/planted")));
}

TEST(KptiPieces, ReadFromPipeAndFormatRemoteRequest)
{
    sandbox::Appliance a;
    auto r = a.runFunction([] {
        // The lengths sit around multiples of 1024, and a changing letter every seventh byte makes
        // misplaced chunks show. The returned size is one more than the text, counting the
        // terminator, so 5000 bytes give 5001.
        for (size_t n : {0, 1, 1023, 1024, 1025, 2048, 5000}) {
            std::string text(n, 'k');
            for (size_t i = 0; i < n; i += 7) {
                text[i] = static_cast<char>('a' + i % 26);
            }
            FILE *f = tmpfile();
            fwrite(text.data(), 1, text.size(), f);
            rewind(f);
            char *out = nullptr;
            size_t got = ReadFromPipe(f, &out);
            printf("%zu:%zu:%d ", n, got, out != nullptr && text == out);
            free(out);
            fclose(f);
        }
        // An output pointer that is already set, or a null stream, both make ReadFromPipe return
        // 0.
        char taken[] = "x";
        char *out = taken;
        FILE *f = tmpfile();
        printf("busy=%zu null=%zu\n", ReadFromPipe(f, &out), ReadFromPipe(nullptr, &out));
        fclose(f);
        // FormatRemoteRequest returns the length written. 511 characters fit a 512-byte buffer
        // with its terminator, one more gives -1, and "API_REQ " plus an 8-wide 42 plus "--" gives
        // 18. One of the rejected calls above logs "Bad parameters".
        char buf[512];
        std::string fits(511, 'r');
        printf("%d %d %d\n", FormatRemoteRequest(buf, sizeof(buf), "%s", fits.c_str()),
               FormatRemoteRequest(buf, sizeof(buf), "%s!", fits.c_str()),
               FormatRemoteRequest(buf, sizeof(buf), "API_REQ %8d--", 42));
        fflush(stdout);
        return 0;
    });
    EXPECT_EQ(r.out, "0:1:1 1:2:1 1023:1024:1 1024:1025:1 1025:1026:1 2048:2049:1 5000:5001:1 busy=0 null=0\n"
                     "511 -1 18\n");
    EXPECT_TRUE(hasLine(r.syslog, kPrefix + "Bad parameters$")) << allLines(r.syslog);
}

}  // namespace
