// The cluster manager's tools: CIB queries by XPath, resource meta
// attributes, location constraints, where a resource runs, the members of
// the cluster, and the cluster address through its agent.
#include "ha.h"
#include "ha_crm_internal.h"
#include "ha_periphery_internal.h"
#include "qarnc_file.h"
#include "qarnc_proc.h"
#include "qarnc_string.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ha_crm {

// argv points into the strings of args, so args must outlive the call. args must not be empty,
// since args[0] is read as the program path. The list ends with a null pointer, as exec-style
// calls require.
int runWait(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    return QARNCExecv(args[0].c_str(), argv.data(), 1);
}

// The name is checked because callers put it into XPath, XML and command arguments. A refused name
// is also cleared, so a caller that ignores the false answer holds an empty text rather than the
// unchecked one.
bool nodeHost(int nodeType, char host[64])
{
    if (HAGetNodeHostname(nodeType, host, 64) != 1) {
        return false;
    }
    if (!HAIsSafeHostName(host)) {
        HA_ERROR("Refused host name of node type %d", nodeType);
        host[0] = '\0';
        return false;
    }
    return true;
}

// argv[0] is the program path itself, and lines are appended without clearing the vector. *status
// is written only once the program has started, so callers set it to -1 beforehand. The stream is
// closed even after a read error, so the child is always waited for.
bool readLines(const char *path, const std::vector<const char *> &args, std::vector<std::string> &lines, int *status)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path));
    for (const char *a : args) {
        argv.push_back(const_cast<char *>(a));
    }
    argv.push_back(nullptr);
    FILE *fp = QARNCPopenArgv(path, "r", argv.data());
    if (fp == nullptr) {
        return false;
    }
    bool readError = !readStream(fp, lines);
    *status = QARNCPclose(fp);
    return !readError;
}

// Each line is kept with its newline and any zero bytes, because the length getline returns is
// used rather than the text's end. The loop stops at both end of file and error, and ferror tells
// the two apart. The buffer getline grew is freed in either case.
bool readStream(FILE *fp, std::vector<std::string> &lines)
{
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, fp)) >= 0) {
        lines.emplace_back(line, static_cast<size_t>(n));
    }
    bool readError = ferror(fp) != 0;
    free(line);
    return !readError;
}

// Blank-only lines trim to nothing and are skipped. For example, "resource DRBD is running on:
// nodeA Master" gives the text after ": ", "nodeA Master", cut at its first blank to "nodeA".
std::set<std::string> locatedNodes(const std::vector<std::string> &lines)
{
    std::set<std::string> nodes;
    for (const std::string &raw : lines) {
        std::string line(raw.size() + 1, '\0');
        int len = QARNCStrTrimSpace(raw.c_str(), line.data());
        if (len <= 0) {
            continue;
        }
        line.resize(static_cast<size_t>(len));
        size_t colon = line.find(':');
        // The name begins after the colon and one blank; a colon with
        // less after it names no node.
        if (colon == std::string::npos || line.size() < colon + 3) {
            continue;
        }
        std::string name = line.substr(colon + 2);
        name = name.substr(0, name.find(' '));
        if (!name.empty()) {
            nodes.insert(name);
        }
    }
    return nodes;
}

// A line is split at every single blank, so two blanks in a row yield an empty field and the line
// no longer has exactly three fields. For example, "1 nodeA member" adds nodeA, while "2 nodeB
// lost" is skipped.
std::set<std::string> listedNodes(const std::vector<std::string> &lines)
{
    std::set<std::string> found;
    for (const std::string &raw : lines) {
        std::string line(raw.size() + 1, '\0');
        int len = QARNCStrTrim(raw.c_str(), line.data(), nullptr);
        if (len <= 0) {
            continue;
        }
        line.resize(static_cast<size_t>(len));
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            size_t blank = line.find(' ', start);
            fields.push_back(line.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
            if (blank == std::string::npos) {
                break;
            }
            start = blank + 1;
        }
        if (fields.size() == 3 && fields[2] != "lost") {
            found.insert(fields[1]);
        }
    }
    return found;
}

}  // namespace ha_crm

using ha_crm::nodeHost;
using ha_crm::runWait;

namespace {

// Runs cibadmin with the arguments and tells whether it found something.
bool cibFound(std::vector<std::string> args)
{
    // args is taken by value, so inserting the program path does not touch the caller's list.
    // Found means cibadmin exited with 0.
    args.insert(args.begin(), HA_CIBADMIN);
    return runWait(args) == 0;
}

// 0, -1 when the host name or the rule's id is missing, -2 when the cluster
// did not follow in time.
int setLocationConstraint(int add, int nodeType, int rule)
{
    // The host is needed when adding, and for the standby rule, whose id contains it. Removing any
    // other rule works with the host left empty.
    char host[64] = {};
    if ((add != 0 || rule == HACrmRuleStandby) && !nodeHost(nodeType, host)) {
        HA_ERROR("Failed to get host name of node type %d", nodeType);
        return -1;
    }
    char id[1024];
    if (!HACrmRuleIdGet(id, rule, host)) {
        return -1;
    }
    FILE *lock = nullptr;
    // A lock that cannot be taken within 10 retries is only logged: the constraint is still
    // changed, and the later unlock of a null stream returns -1.
    if (HAResourceLock(&lock, 10, 10) != 0) {
        HA_ERROR("Failed to lock for setting constraint");
    }
    bool done;
    if (add == 1) {
        char xml[1024];
        HASnprintf(xml, sizeof(xml),
                   "<configuration ><constraints ><rsc_location id=\"%s\" node=\"%s\" rsc=\"DUMMY_START\" "
                   "score=\"-INFINITY\"/></constraints></configuration>",
                   id, host);
        char *const argv[] = {const_cast<char *>(HA_CIBADMIN), const_cast<char *>("--create"),
                              const_cast<char *>("-X"), xml, nullptr};
        // The create command is repeated until the id is found in the CIB. The info line is logged
        // whether or not that happened.
        done = HACrmWaitCheck(id, HACrmHasLocation, true, argv);
        HA_INFO("Add constraint %s on node %s", id, host);
    } else {
        char xpath[1024];
        HASnprintf(xpath, sizeof(xpath), "//rsc_location[@id='%s']", id);
        char *const argv[] = {const_cast<char *>(HA_CIBADMIN), const_cast<char *>("--delete"),
                              const_cast<char *>("--xpath"), xpath, nullptr};
        done = HACrmWaitCheck(id, HACrmHasLocation, false, argv);
        HA_INFO("Remove constraint %s", id);
    }
    HAResourceUnlock(&lock);
    // Only a wait that ran out maps to -2. Callers can therefore tell a cluster that did not
    // follow apart from a missing host name or rule id.
    return done ? 0 : -2;
}

}  // namespace

// Accepts one to 63 ASCII letters, digits, '-' or '_', starting with a letter or digit. "node-1"
// passes, while "-node", "node.a" and the empty text fail.
bool HAIsSafeHostName(const char *name)
{
    if (name == nullptr || !isalnum(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    size_t len = 0;
    for (const char *p = name; *p != '\0'; ++p, ++len) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!(isascii(c) && (isalnum(c) || c == '-' || c == '_'))) {
            return false;
        }
    }
    return len < 64;
}

// Standby ids are built from the node name, so "nodeA" gives RULE_SB_nodeA. Every other rule in
// 0..HACrmRuleTemp copies its table entry. The id is built locally and copied into out only at the
// end.
bool HACrmRuleIdGet(char out[1024], int rule, const char *node)
{
    static const char *const kIds[] = {
        "RULE_SYNC_DONE",   "RULE_CONF_SYNC_DONE", "RULE_SPACE_SYNC",   "RULE_SERV_FAIL", "RULE_MEMSIZE",
        "RULE_PING_SERVER", nullptr,               "RULE_VER_MISMATCH", "RULE_TEMP",
    };
    if (out == nullptr || rule < 0 || rule > HACrmRuleTemp) {
        return false;
    }
    char id[1024];
    if (rule == HACrmRuleStandby) {
        // The node's name goes into XPath and XML: only a plain name does.
        if (node == nullptr || !HAIsSafeHostName(node) || HASnprintf(id, sizeof(id), "RULE_SB_%s", node) == -1) {
            return false;
        }
    } else {
        snprintf(id, sizeof(id), "%s", kIds[rule]);
    }
    return HASnprintf(out, 1024, "%s", id) != -1;
}

// A resource counts as managed unless the CIB holds its is-managed meta attribute set to false.
// For "IP", that attribute's id is IP-meta_attributes-is-managed. A null or overlong name answers
// managed without a query.
bool HACrmIsResourceManaged(const char *resource)
{
    char xpath[1024];
    if (resource == nullptr ||
        HASnprintf(xpath, sizeof(xpath),
                   "//nvpair[@id=\"%s-meta_attributes-is-managed\" and @name=\"is-managed\" and @value=\"false\"]",
                   resource) == -1) {
        return true;
    }
    return !cibFound({"-Ql", "--xpath", xpath});
}

// Any target-role meta attribute counts, whatever its value.
bool HACrmHasTargetRole(const char *resource)
{
    char xpath[1024];
    if (resource == nullptr ||
        HASnprintf(xpath, sizeof(xpath), "//nvpair[@id=\"%s-meta_attributes-target-role\" and @name=\"target-role\"]",
                   resource) == -1) {
        return false;
    }
    return cibFound({"-Ql", "--xpath", xpath});
}

// HACrmWaitCheck calls this as a check, with the constraint id as its name.
bool HACrmHasLocation(const char *id)
{
    char xpath[1024];
    if (id == nullptr || HASnprintf(xpath, sizeof(xpath), "//rsc_location[@id='%s']", id) == -1) {
        return false;
    }
    return QARNCExec(HA_CIBADMIN, "-Ql", "--xpath", xpath, nullptr) == 0;
}

// The node has a failed operation when any nvpair whose id contains fail-count sits under the
// node_state whose id is the host name. The query asks only the local CIB copy.
int HACrmHasFailedOperation(int nodeType)
{
    char host[64] = {};
    if (!nodeHost(nodeType, host)) {
        return 0;
    }
    char xpath[1024];
    if (HASnprintf(xpath, sizeof(xpath), "//node_state[@id=\"%s\"]//nvpair[contains(@id,\"fail-count\")]", host) ==
        -1) {
        HA_ERROR("Failed to prepare XPath for query");
        return 0;
    }
    HA_INFO("Query failed operations with XPath: %s", xpath);
    return cibFound({"--query", "--local", "--xpath", xpath}) ? 1 : 0;
}

int HACrmHasLocationConstraint(int nodeType, int rule)
{
    // A remote node while the cluster has no passive answers 0 without a query.
    if (nodeType == HANodeRemote && HAGetClusterState() == HAClusterNoPassive) {
        return 0;
    }
    char host[64] = {};
    if (!nodeHost(nodeType, host)) {
        HA_ERROR("Failed to get host name of node type %d", nodeType);
        return 0;
    }
    char id[1024];
    if (!HACrmRuleIdGet(id, rule, host)) {
        return 0;
    }
    char xpath[1024];
    // The constraint must match both the rule's id and this node, so the same id placed on the
    // other node is not counted.
    if (HASnprintf(xpath, sizeof(xpath), "//rsc_location[@id=\"%s\" and @node=\"%s\"]", id, host) == -1) {
        return 0;
    }
    return cibFound({"--query", "--xpath", xpath}) ? 1 : 0;
}

// Answers 1 when any of the listed rules, or this node's own standby rule, is placed on the node.
int HACrmHasRuleConstraint(int nodeType)
{
    char host[64] = {};
    if (!nodeHost(nodeType, host)) {
        return 0;
    }
    char id[1024];
    if (HASnprintf(id, sizeof(id), "RULE_SB_%s", host) == -1) {
        HA_ERROR("Failed to prepare args");
        return 0;
    }
    char xpath[1024];
    if (HASnprintf(xpath, sizeof(xpath),
                   "//rsc_location[(@id=\"RULE_SYNC_DONE\" or @id=\"RULE_CONF_SYNC_DONE\" or @id=\"RULE_SPACE_SYNC\" "
                   "or @id=\"RULE_SERV_FAIL\" or @id=\"RULE_MEMSIZE\" or @id=\"RULE_PING_SERVER\" or "
                   "@id=\"RULE_VER_MISMATCH\" or @id=\"RULE_TEMP\" or @id=\"%s\") and (@node=\"%s\")]",
                   id, host) == -1) {
        HA_ERROR("Failed to prepare command");
        return 0;
    }
    return QARNCExec(HA_CIBADMIN, "--query", "--local", "--xpath", xpath) == 0 ? 1 : 0;
}

// Answers 1 when the CIB holds a node element whose id is the node's host name.
int HACrmIsNodeExist(int nodeType)
{
    HA_DEBUG("%s: %d", "HACrmIsNodeExist", nodeType);
    char host[64] = {};
    if (!nodeHost(nodeType, host)) {
        return 0;
    }
    char xpath[1024];
    if (HASnprintf(xpath, sizeof(xpath), "//node[@id=\"%s\"]", host) == -1) {
        HA_ERROR("Failed to prepare XPath for query");
        return 0;
    }
    HA_INFO("Query node existence with XPath: %s", xpath);
    return cibFound({"--query", "--local", "--xpath", xpath}) ? 1 : 0;
}

// The command runs up to five times, and its own exit status is ignored; only check(name) equal to
// expected counts. There are 3 s pauses between runs, so at most 12 s of sleeping. For example, a
// check that matches after the second run returns true after one pause.
bool HACrmWaitCheck(const char *name, bool (*check)(const char *), bool expected, char *const argv[])
{
    if (check == nullptr || argv == nullptr || argv[0] == nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        return false;
    }
    for (int attempt = 1; attempt <= 5; ++attempt) {
        (void)QARNCExecv(argv[0], argv, 1);
        if (check(name) == expected) {
            return true;
        }
        if (attempt < 5) {
            HASleep(3);
        }
    }
    HA_ERROR("check %s timeout", name);
    return false;
}

// The crm operation lock (type 10) is shared with the constraint and clean-state commands. A
// failure to take it is logged, and the change goes ahead anyway.
int HACrmSetResourceManaged(bool managed)
{
    FILE *lock = nullptr;
    if (HAResourceLock(&lock, 10, 10) != 0) {
        HA_ERROR("Failed to lock file for operating %s", "IP");
    }
    char *const argv[] = {const_cast<char *>(HA_CRM_RESOURCE), const_cast<char *>("--resource"),
                          const_cast<char *>("IP"), const_cast<char *>("--set-parameter"),
                          const_cast<char *>("is-managed"), const_cast<char *>("--meta"),
                          const_cast<char *>("--parameter-value"), const_cast<char *>(managed ? "true" : "false"),
                          nullptr};
    // Success waits until the CIB reports the IP resource's managed state as asked.
    bool done = HACrmWaitCheck("IP", HACrmIsResourceManaged, managed, argv);
    HAResourceUnlock(&lock);
    return done ? 0 : -1;
}

int HACrmUnmanageIp()
{
    HA_NOTICE("HA crm unmanage IP");
    return HACrmSetResourceManaged(false);
}

int HACrmManageIp()
{
    HA_NOTICE("HA crm manage IP");
    return HACrmSetResourceManaged(true);
}

// True only when the CIB holds is-managed set to false for IP.
bool HACrmIsIpUnmanaged()
{
    return !HACrmIsResourceManaged("IP");
}

// OCF_ROOT is set only for the agent's run. Afterwards it is put back when HAGetEnv returned 0,
// and unset otherwise, which includes a failed lookup. If setting it fails, the agent is not run.
bool HACrmRunIPaddr2(int stop)
{
    const char *action = stop != 0 ? "stop" : "start";
    std::string saved;
    int had = HAGetEnv("OCF_ROOT", saved);
    if (had == -1) {
        HA_WARN("Failed to get env of key [%s]", "OCF_ROOT");
    }
    if (setenv("OCF_ROOT", HA_PKG_DIR "/lib/ocf", 1) != 0) {
        HA_ERROR("Failed to setenv [%s]", "OCF_ROOT");
        return false;
    }
    int status = QARNCExecl(HA_IPADDR2_AGENT, 0xB3, action, nullptr);
    if (status != 0) {
        HA_ERROR("Failed to %s IP, funcRet = %d", action, status);
    }
    if (had == 0) {
        if (setenv("OCF_ROOT", saved.c_str(), 1) != 0) {
            HA_WARN("Failed to setenv %s", "OCF_ROOT");
        }
    } else if (unsetenv("OCF_ROOT") != 0) {
        HA_WARN("Failed to unsetenv %s", "OCF_ROOT");
    }
    return status == 0;
}

// The flag is touched before the address is stopped. IP is unmanaged around the stop and the
// start, and the start is skipped when the stop fails. The results of unmanaging and managing are
// not checked.
int HACrmReloadIp()
{
    int result = -1;
    if (!ha_periphery::lockDirReady() || QARNCFileTouch(HA_SKIP_HOSTNAME_FLAG) != 0) {
        HA_ERROR("Failed to stop ip");
    } else {
        HACrmUnmanageIp();
        if (!HACrmRunIPaddr2(1)) {
            HA_ERROR("Failed to stop ip");
        } else if (!HACrmRunIPaddr2(0)) {
            HA_ERROR("Failed to start ip");
        } else {
            result = 0;
        }
        // Left unmanaged, the pair's address would no longer be watched or
        // moved to the other node.
        HACrmManageIp();
    }
    // The flag is removed on every path, even when the lock directory or the touch failed, so it
    // is never left behind.
    if (unlink(HA_SKIP_HOSTNAME_FLAG) != 0) {
        HA_WARN("Failed to remove flag [%s]", HA_SKIP_HOSTNAME_FLAG);
    }
    return result;
}

int HACrmCleanState()
{
    FILE *lock = nullptr;
    if (HAResourceLock(&lock, 10, 10) != 0) {
        HA_ERROR("Failed to lock for clean state");
    }
    const std::string crm = HA_CRM;
    const std::string res = HA_CRM_RESOURCE;
    // Each row runs a command, then waits until its check answers the expected value. The args
    // vectors keep alive the strings that argv points to during the loop.
    const struct {
        const char *name;
        bool (*check)(const char *);
        bool expected;
        std::vector<std::string> args;
    } rows[] = {
        {"cli-standby-DUMMY_START", HACrmHasLocation, false, {crm, "configure", "delete", "cli-standby-DUMMY_START"}},
        {"cli-prefer-DUMMY_START", HACrmHasLocation, false, {crm, "configure", "delete", "cli-prefer-DUMMY_START"}},
        {"INFO_SET", HACrmHasTargetRole, false, {res, "--resource", "INFO_SET", "--delete-parameter", "target-role", "--meta"}},
        {"CONF_SYNC", HACrmHasTargetRole, false, {res, "--resource", "CONF_SYNC", "--delete-parameter", "target-role", "--meta"}},
        {"CHECKPOINT_LAST", HACrmHasTargetRole, false,
         {res, "--resource", "CHECKPOINT_LAST", "--delete-parameter", "target-role", "--meta"}},
        {"DRBD", HACrmHasTargetRole, false, {res, "--resource", "DRBD", "--delete-parameter", "target-role", "--meta"}},
        {"DRBD", HACrmIsResourceManaged, true, {res, "--resource", "DRBD", "--delete-parameter", "is-managed", "--meta"}},
    };
    int result = 0;
    // Every row is tried even after one times out, and any timeout makes the result -1. The last
    // row waits until DRBD counts as managed again.
    for (const auto &row : rows) {
        std::vector<char *> argv;
        for (const std::string &a : row.args) {
            argv.push_back(const_cast<char *>(a.c_str()));
        }
        argv.push_back(nullptr);
        if (!HACrmWaitCheck(row.name, row.check, row.expected, argv.data())) {
            result = -1;
        }
    }
    HAResourceUnlock(&lock);
    return result;
}

int HACrmSetLocationConstraint(int add, int nodeType, int rule)
{
    // -1 and -2 both become -1 for callers.
    return setLocationConstraint(add, nodeType, rule) == 0 ? 0 : -1;
}

int HACrmRemoveConstraint(int nodeType)
{
    HA_NOTICE("crm remove constraint: %d", nodeType);
    int result = 0;
    // Only a wait that ran out counts as a failure. A rule whose host name or id is missing (-1)
    // is passed over and does not change the result.
    for (int rule = HACrmRuleSyncDone; rule <= HACrmRuleTemp; ++rule) {
        if (setLocationConstraint(0, nodeType, rule) == -2) {
            result = -1;
        }
    }
    return result;
}

int HACrmIncreaseEpoch()
{
    // The result is that of the cibadmin run, as QARNCExec reports it.
    return QARNCExec(HA_CIBADMIN, "--modify", "--xml-text", "<cib admin_epoch=\"admin_epoch++\"/>", nullptr);
}

// Answers 0 without a query when the cluster daemon is not alive.
int HACrmLocateResource(const char *node, const char *resource)
{
    if (resource == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return 0;
    }
    if (HAIsClusterDaemonAlive() == 0) {
        return 0;
    }
    std::vector<std::string> lines;
    int status = -1;
    bool ok = ha_crm::readLines(HA_CRM_RESOURCE, {"--resource", resource, "--locate"}, lines, &status);
    // Exit status 234 is accepted along with 0. It leaves the node set empty, so the answer is 0
    // with no error logged, while any other failure is logged.
    if (!ok || status == -1 || !WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 234)) {
        HA_ERROR("Failed to get resource location of %s", resource);
        return 0;
    }
    std::set<std::string> nodes;
    if (WEXITSTATUS(status) == 0) {
        nodes = ha_crm::locatedNodes(lines);
    }
    // With no node given, any located node answers 1. Otherwise the name must match one located
    // node exactly.
    if (node == nullptr) {
        return nodes.empty() ? 0 : 1;
    }
    return nodes.count(node) != 0 ? 1 : 0;
}

int HACrmIsResourceLocated(const char *resource)
{
    return HACrmLocateResource(nullptr, resource);
}

// The result is the number of members found, or -1. nodes is replaced only on success, and the raw
// wait status must be 0, meaning a normal exit with 0.
int HACrmListNodes(std::set<std::string> &nodes)
{
    std::vector<std::string> lines;
    int status = -1;
    if (!ha_crm::readLines(HA_CRM_NODE, {"--list"}, lines, &status) || status != 0) {
        return -1;
    }
    std::set<std::string> found = ha_crm::listedNodes(lines);
    nodes = std::move(found);
    return static_cast<int>(nodes.size());
}
