// A pair in the sandbox appliance with fake cluster manager tools at the HA
// package's paths, and the pauses of a run recorded instead of slept.
#pragma once

#include "ha.h"

#include "ha_test_util.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace hatest {

// The fixture's own files that the fakes read and write.
constexpr const char kCibIds[] = "/.sandbox/cib_ids";          // constraint ids the CIB holds
constexpr const char kCibPresent[] = "/.sandbox/cib_present";  // XPath texts a query finds
constexpr const char kStuck[] = "/.sandbox/stuck";             // resources whose changes never take
constexpr const char kLocateDir[] = "/.sandbox/locate/";       // <resource>: --locate output; .status
constexpr const char kNodes[] = "/.sandbox/nodes";             // crm_node --list output
constexpr const char kNodesStatus[] = "/.sandbox/nodes.status";
constexpr const char kAgentLog[] = "/.sandbox/agent";          // action and OCF_ROOT per agent run
constexpr const char kAllCalls[] = "/.sandbox/all";            // "<tool> <args>" of every tool, in order

// The fake's body with its call first added to kAllCalls.
inline std::string withCallLog(const std::string &tool, const std::string &body)
{
    return "echo \"" + tool + " $*\" >> " + kAllCalls + "\n" + body;
}

// Pair alpha (host0) / beta (host1), this node alpha, HA and both daemons
// running, both nodes online.
inline void pair(sandbox::Appliance &a, const std::string &extraConf = "")
{
    lockDir(a);
    a.makeDir("/var/lib/ha");
    a.writeFile(HA_RUNNING_MARKER, "");
    a.writeFile(HA_CONF_FILE, "host0=\"alpha\"\nhost1=\"beta\"\n" + extraConf);
    a.writeFile(HA_HOSTNAME_ORIGINAL_TMP, "alpha\n");
    // /var/run is a link to ../run; the pid files are laid out behind it.
    a.writeFile("/run/corosync.pid", "1\n");
    a.writeFile("/run/pacemaker.pid", "1\n");
    a.writeFile(HA_NODE_STATUS_FILE, "alpha: ONLINE\nbeta: ONLINE\n");
}

// The cluster manager's tools.  cibadmin keeps the constraint ids it was
// given and finds other XPath texts listed in kCibPresent; crm_resource
// answers --locate from kLocateDir (no file: runs nowhere, 234) and changes
// kCibPresent for meta attributes unless the resource is listed in kStuck;
// the agent logs its action with OCF_ROOT.
inline void crmTools(sandbox::Appliance &a)
{
    a.writeFile(kAllCalls, "");
    a.writeFile(kCibIds, "");
    a.writeFile(kCibPresent, "");
    a.writeFile(kStuck, "");
    a.writeFile(kNodes, "1 alpha member\n");
    a.makeDir(kLocateDir);
    const std::string idOf = "sed -n \"s/.*@id='\\([^']*\\)'.*/\\1/p\"";
    a.fakeToolScript(HA_CIBADMIN, withCallLog("cibadmin",
                     std::string("ids=") + kCibIds + "\n"
                     "for last; do :; done\n"
                     "case \"$1\" in\n"
                     "--create) printf '%s\\n' \"$3\" | sed -n 's/.*rsc_location id=\"\\([^\"]*\\)\".*/\\1/p' >> $ids;"
                     " exit 0;;\n"
                     "--delete) [ \"$2\" = --xpath ] || exit 0\n"
                     "  id=$(printf '%s\\n' \"$3\" | " + idOf + ")\n"
                     "  grep -qx \"$id\" /.sandbox/stuck && exit 0\n"
                     "  grep -vx \"$id\" $ids > $ids.new; mv $ids.new $ids; exit 0;;\n"
                     "esac\n"
                     "case \"$last\" in\n"
                     "\"//rsc_location[@id='\"*) id=$(printf '%s\\n' \"$last\" | " + idOf + ")\n"
                     "  grep -qx \"$id\" $ids; exit $?;;\n"
                     "esac\n"
                     "[ -s " + kCibPresent + " ] && printf '%s\\n' \"$last\" | grep -qF -f " + kCibPresent + "\n"));
    a.fakeToolScript(HA_CRM_RESOURCE, withCallLog("crm_resource",
                     std::string("p=") + kCibPresent + "\n"
                     "res=$2\n"
                     "case \"$3\" in\n"
                     "--locate) f=" + kLocateDir + "$res\n"
                     "  [ -f \"$f\" ] || exit 234\n"
                     "  cat \"$f\"; [ -f \"$f.status\" ] && exit $(cat \"$f.status\"); exit 0;;\n"
                     "esac\n"
                     "grep -qx \"$res\" " + kStuck + " && exit 0\n"
                     "case \"$3 $4 $7\" in\n"
                     "'--set-parameter is-managed false') echo \"$res-meta_attributes-is-managed\" >> $p;;\n"
                     "'--set-parameter is-managed true'|'--delete-parameter is-managed ')\n"
                     "  grep -vx \"$res-meta_attributes-is-managed\" $p > $p.new; mv $p.new $p;;\n"
                     "'--delete-parameter target-role ')\n"
                     "  grep -vx \"$res-meta_attributes-target-role\" $p > $p.new; mv $p.new $p;;\n"
                     "esac\nexit 0\n"));
    a.fakeToolScript(HA_CRM, withCallLog("crm", std::string("if [ \"$1 $2\" = 'configure delete' ]; then\n"
                                         "  grep -qx \"$3\" /.sandbox/stuck && exit 0\n"
                                         "  grep -vx \"$3\" ") + kCibIds + " > /.sandbox/ids.new; mv /.sandbox/ids.new " +
                                 kCibIds + "\nfi\nexit 0\n"));
    a.fakeToolScript(HA_CRM_NODE, withCallLog("crm_node", std::string("[ \"$1\" = --list ] || exit 0\ncat ") + kNodes + "\n[ -f " +
                                      kNodesStatus + " ] && exit $(cat " + kNodesStatus + ")\nexit 0\n"));
    a.fakeToolScript(HA_COROSYNC_OBJCTL, withCallLog("corosync-objctl", "exit 0\n"));
    a.fakeToolScript(HA_IPADDR2_AGENT, std::string("echo \"$1 ${OCF_ROOT-unset}\" >> ") + kAgentLog +
                                           "\n[ -f /.sandbox/agent.$1 ] && exit $(cat /.sandbox/agent.$1)\nexit 0\n");
}

// Where resource runs, as crm_resource --locate prints it.
// Every tool call since the fixture was laid out, in order.
inline std::vector<std::string> allCalls(sandbox::Appliance &a)
{
    std::vector<std::string> lines;
    std::string text = a.readFile(kAllCalls);
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl - start));
        start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return lines;
}

inline void locate(sandbox::Appliance &a, const std::string &resource, const std::string &out, int status = 0)
{
    a.writeFile(kLocateDir + resource, out);
    a.writeFile(kLocateDir + resource + ".status", std::to_string(status) + "\n");
}

// Runs fn with pauses recorded, not slept; each pause first calls onPause
// (inside the run, with the pause's number from 1 and its length) and its
// length is then printed "<s>," after what fn printed.
inline std::string runPaused(sandbox::Appliance &a, const std::function<void()> &fn,
                             const std::function<void(int, unsigned)> &onPause = nullptr,
                             std::vector<std::string> *syslog = nullptr, std::string *pauses = nullptr,
                             int timeoutSeconds = 60)
{
    sandbox::RunResult r = a.runFunction([&] {
        std::string list;
        int n = 0;
        HASetSleepFunction([&](unsigned s) {
            ++n;
            if (onPause) {
                onPause(n, s);
            }
            list += std::to_string(s) + ",";
        });
        fn();
        printf("|pauses=%s", list.c_str());
        fflush(stdout);
        return 0;
    }, timeoutSeconds);
    EXPECT_EQ(r.status, 0) << r.err;
    if (syslog != nullptr) {
        *syslog = r.syslog;
    }
    const std::string &out = r.out;
    size_t bar = out.rfind("|pauses=");
    if (bar == std::string::npos) {
        return out;
    }
    if (pauses != nullptr) {
        *pauses = out.substr(bar + 8);
    }
    return out.substr(0, bar);
}

// The pause list "3,3,3," as a count and a sum.
inline std::string pauseSummary(const std::string &pauses)
{
    int count = 0;
    long sum = 0;
    size_t start = 0;
    while (start < pauses.size()) {
        size_t comma = pauses.find(',', start);
        sum += std::stol(pauses.substr(start, comma - start));
        ++count;
        start = comma + 1;
    }
    return std::to_string(count) + "x=" + std::to_string(sum) + "s";
}

// Writes a file from inside a run (for fixtures changed between pauses).
inline void put(const char *path, const std::string &content)
{
    FILE *fp = fopen(path, "w");
    if (fp != nullptr) {
        fputs(content.c_str(), fp);
        fclose(fp);
    }
}

}  // namespace hatest
