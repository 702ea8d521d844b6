// The state of each node of the pair, from the node status file that the HA
// package keeps.
#include "ha.h"
#include "ha_internal.h"

#include <cerrno>
#include <map>
#include <string>
#include <unistd.h>

namespace {

// Matching is by substring anywhere in the text after the colon. For example, " ONLINE STANDBY"
// gives HANodeStatusOnline | HANodeStatusStandby, and a word that matches none of the six adds no
// bit.
int statusBits(const std::string &text)
{
    static const struct {
        const char *word;
        int bit;
    } kWords[] = {
        {"UNCLEAN", HANodeStatusUnclean}, {"ONLINE", HANodeStatusOnline},   {"OFFLINE", HANodeStatusOffline},
        {"STANDBY", HANodeStatusStandby}, {"ONFAIL", HANodeStatusOnfail},   {"PENDING", HANodeStatusPending},
    };
    int bits = 0;
    for (const auto &w : kWords) {
        if (text.find(w.word) != std::string::npos) {
            bits |= w.bit;
        }
    }
    return bits;
}

// Host name -> bits of its last line.  The file lives in /tmp and counts
// only as root left it; anything else reads as no file.
std::map<std::string, int> readNodeStatus()
{
    std::map<std::string, int> nodes;
    std::string text;
    int fd = ha_internal::openTrusted(HA_NODE_STATUS_FILE);
    bool ok = fd >= 0 && ha_internal::readAll(fd, text);
    // errno is saved before close, so %m reports the failure of the open or read, not anything
    // close did.
    int saved = errno;
    if (fd >= 0) {
        close(fd);
    }
    if (!ok) {
        errno = saved;
        HA_ERROR("Failed to open /tmp/ha/ha_node_status: %m");
        return nodes;
    }
    return ha_internal::nodeStatusParse(text);
}

}  // namespace

// The host is the text before the first colon, kept as it is, with no trimming. Lines without a
// colon are skipped. A host that appears on several lines keeps the bits of its last line, because
// each line overwrites the map entry.
std::map<std::string, int> ha_internal::nodeStatusParse(const std::string &text)
{
    std::map<std::string, int> nodes;
    // Lines as std::getline gives them, without a string stream: a stream
    // would link the locale machinery into the program, whose set-up and
    // relocated tables every start pays for.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        nodes[line.substr(0, colon)] = statusBits(line.substr(colon + 1));
    }
    return nodes;
}

int HAGetNodeCrmStatus(const char *hostName)
{
    // The file is read before the null check, so a null host name still costs a read, and possibly
    // a logged open failure, before EINVAL.
    std::map<std::string, int> nodes = readNodeStatus();
    if (hostName == nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        return 0;
    }
    // A host missing from the file gives 0, the same as a host with no known status word.
    auto it = nodes.find(hostName);
    return it == nodes.end() ? 0 : it->second;
}

int HAGetNodeState(int nodeType)
{
    if (nodeType == 0) {
        return HANodeStateUnknown;
    }
    // When HA or the cluster daemon is down, the local node and host0 report Standalone and the
    // others report None.
    if (HAIsRunning() == 0 || HAIsClusterDaemonAlive() == 0) {
        return nodeType == HANodeLocal || nodeType == HANodeHost0 ? HANodeStateStandalone : HANodeStateNone;
    }
    char local[64] = {};
    if (HAGetOriginalHostname(local) != 1) {
        HA_ERROR("Failed to get host name");
        local[0] = '\0';
    }
    char host0[64] = {};
    char host1[64] = {};
    if (HAConfGet(HAConfHost0, 0, host0, sizeof(host0)) < 0) {
        host0[0] = '\0';
    }
    if (HAConfGet(HAConfHost1, 0, host1, sizeof(host1)) < 0) {
        host1[0] = '\0';
    }
    const char *host = nullptr;
    switch (nodeType) {
    case HANodeHost0:
        host = host0;
        break;
    case HANodeHost1:
        host = host1;
        break;
    case HANodeLocal:
    case HANodeRemote:
        // Local and remote are found by comparing the original host name with host0 and host1. If
        // it matches neither, the state is Unknown.
        if (strcmp(host0, local) == 0) {
            host = nodeType == HANodeLocal ? host0 : host1;
        } else if (strcmp(host1, local) == 0) {
            host = nodeType == HANodeLocal ? host1 : host0;
        } else {
            HA_INFO("Failed to check node %d", nodeType);
            return HANodeStateUnknown;
        }
        break;
    default:
        return HANodeStateUnknown;
    }
    if (host[0] == '\0') {
        return HANodeStateNone;
    }
    int bits = HAGetNodeCrmStatus(host);
    HA_INFO("node:%d. crmst:0x%x", nodeType, bits);
    // Onfail wins over everything. Offline alone, with or without Unclean, is Offline. Offline
    // mixed with any other bit is WarningOffline. Online alone is Online, and Online with any
    // other bit is WarningOnline. For example, Online|Standby gives WarningOnline.
    if (bits & HANodeStatusOnfail) {
        return HANodeStateError;
    }
    if ((bits & ~HANodeStatusUnclean) == HANodeStatusOffline) {
        return HANodeStateOffline;
    }
    if (bits & HANodeStatusOffline) {
        return HANodeStateWarningOffline;
    }
    if (bits & HANodeStatusOnline) {
        return bits == HANodeStatusOnline ? HANodeStateOnline : HANodeStateWarningOnline;
    }
    return HANodeStateUnknown;
}

const char *HANodeStateName(int state)
{
    static const char *const kNames[] = {
        "unknown", "standalone", "none", "online", "warning_online", "warning_offline", "offline", "error",
    };
    // Anything outside 0..HANodeStateError maps to "unknown" rather than indexing past the table.
    if (state < 0 || state > HANodeStateError) {
        return "unknown";
    }
    return kNames[state];
}
