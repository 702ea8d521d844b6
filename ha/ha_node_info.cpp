// Per-node questions above the node state: the configured host name of a
// node, how far the HA services have come up on it, and the path of its
// synchronisation log.
#include "ha.h"

#include <cerrno>

// Returns 1 only when the configuration read succeeds and gives a non-empty name. An empty entry
// returns 0 just like a failed read. An unknown node type, a null buffer or a size below 1 sets
// EINVAL and also returns 0.
int HAGetNodeHostname(int nodeType, char *out, int size)
{
    int type = HANodeTypeToConfType(nodeType);
    if (type == HAConfInvalid || out == nullptr || size <= 0) {
        HA_ERROR_ERRNO(EINVAL);
        return 0;
    }
    if (HAConfGet(type, 0, out, size) != 0 || out[0] == '\0') {
        HA_DEBUG("Failed to get host");
        return 0;
    }
    return 1;
}

// Only the local and remote node types are answered. Safe mode is reported before the node's own
// state is asked, and a node that is not online reports none, whatever resources it holds.
int HAGetNodeServiceState(int nodeType)
{
    if ((nodeType != HANodeLocal && nodeType != HANodeRemote) || HAIsRunning() == 0) {
        return HANodeServiceNone;
    }
    if (HAIsSafeMode() == 1) {
        return HANodeServiceSafeMode;
    }
    if (HAGetNodeState(nodeType) != HANodeStateOnline) {
        return HANodeServiceNone;
    }
    char host[64] = {};
    if (HAGetNodeHostname(nodeType, host, sizeof(host)) != 1) {
        HA_ERROR("Failed to get node's hostname");
        return HANodeServiceNone;
    }
    // DUMMY_END is asked first, so a host where both dummy resources are located reports DummyEnd.
    if (HACrmLocateResource(host, "DUMMY_END") == 1) {
        return HANodeServiceDummyEnd;
    }
    if (HACrmLocateResource(host, "DUMMY_START") == 1) {
        return HANodeServiceDummyStart;
    }
    // The first of the four resources that is not located on the host ends the walk with Online,
    // and the rest are not queried. Synced needs all four: with CONF_SYNC and INFO_SET located but
    // CHECKPOINT_LAST not, the result is Online.
    for (const char *resource : {"CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST", "DRBD"}) {
        if (HACrmLocateResource(host, resource) != 1) {
            return HANodeServiceOnline;
        }
    }
    return HANodeServiceSynced;
}

int HAGetLocalServiceState()
{
    HAPriorityGuard guard;
    HAPriorityGuardOpen(&guard);
    int state = HAGetNodeServiceState(HANodeLocal);
    HAPriorityGuardClose(&guard);
    return state;
}

int HAGetSyncLogPath(int nodeType, int kind, char *out, int size)
{
    if (nodeType == 0) {
        HA_WARN("Unknown node type");
        return -1;
    }
    if (out == nullptr || size <= 0) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    if (HAIsRunning() == 0 || HAIsClusterDaemonAlive() == 0) {
        HA_WARN("HA is not running");
        return -1;
    }
    char local[64] = {};
    // A missing local name is only logged here. The side then stays -1, so the request fails
    // further down, after the prefix check.
    bool haveLocal = HAGetOriginalHostname(local) == 1;
    if (!haveLocal) {
        HA_ERROR("Failed to get host name");
    }
    char host0[64] = {};
    char host1[64] = {};
    if (HAConfGet(HAConfHost0, 0, host0, sizeof(host0)) != 0) {
        host0[0] = '\0';
    }
    if (HAConfGet(HAConfHost1, 0, host1, sizeof(host1)) != 0) {
        host1[0] = '\0';
    }
    // 0 host0, 1 host1, -1 unresolved.  Without the local name no type is
    // resolved, not even host0 and host1 themselves.
    int side = -1;
    if (haveLocal) {
        // host0 is compared first, so a name equal to both hosts counts as side 0. The remote side
        // is the other one: a local node matching host1 (1) gives remote 1 - 1 = 0, the left log.
        int localSide = strncmp(local, host0, 64) == 0 ? 0 : strncmp(local, host1, 64) == 0 ? 1 : -1;
        switch (nodeType) {
        case HANodeLocal: side = localSide; break;
        case HANodeRemote: side = localSide == -1 ? -1 : 1 - localSide; break;
        case HANodeHost0: side = 0; break;
        case HANodeHost1: side = 1; break;
        default: break;
        }
    }
    // The kind is checked before the side, so a bad kind is reported as a prefix failure even when
    // the node type is unresolved too.
    const char *prefix = kind == 0 ? "velmha_" : kind == 1 ? "velmlogset_" : nullptr;
    if (prefix == nullptr) {
        HA_ERROR("Failed to get log prefix");
        return -1;
    }
    if (side == -1) {
        HA_ERROR("Unknown node type: %d", nodeType >= 1 && nodeType <= 4 ? 0 : nodeType);
        return -1;
    }
    // For example, kind 1 with side 1 gives /var/lib/ha/sync/velmlogset_right.log. When HASnprintf
    // reports -1, the call fails.
    int n = side == 0 ? HASnprintf(out, static_cast<size_t>(size), "/var/lib/ha/sync/%sleft.log", prefix)
                      : HASnprintf(out, static_cast<size_t>(size), "/var/lib/ha/sync/%sright.log", prefix);
    return n == -1 ? -1 : 0;
}
