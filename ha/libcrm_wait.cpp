// The long procedures over the cluster manager's tools: bring a node back
// online, put a node into standby until the HA resources have left it, wait
// until this node runs its HA services, and remove the peer from the
// cluster when the pair is dissolved.
#include "ha.h"
#include "ha_crm_internal.h"
#include "qarnc_file.h"
#include "qarnc_proc.h"

#include <cctype>
#include <vector>

using ha_crm::nodeHost;
using ha_crm::runWait;

namespace {

// Gives true only when HACrmLocateResource answers exactly 1 for every named resource on host, and
// stops at the first one that answers anything else. An empty list gives true.
bool locatedOnAll(const char *host, std::initializer_list<const char *> resources)
{
    for (const char *r : resources) {
        if (HACrmLocateResource(host, r) != 1) {
            return false;
        }
    }
    return true;
}

// The reason goes to the peer, whose message handler runs as root: plain
// words and punctuation only.
bool reasonIsPlain(const char *reason)
{
    // Walks every byte and rejects the whole string at the first byte that is not an ASCII letter,
    // digit, space or one of the five listed marks. An empty string passes. The loop stops before
    // the terminator, so strchr is never asked for '\0', which it would match at the end of the
    // set.
    for (const char *p = reason; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!(isascii(c) && (isalnum(c) || c == ' ' || strchr("_-.,:", c) != nullptr))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns 1 on every path, including a failed host lookup and the timeout, so the result says
// nothing about whether the node came online. The first test skips all work for any state from
// Unknown up to Online. In the order of HANodeStateName's table, that is unknown, standalone, none
// or online.
int HACrmWaitNodeOnline(int nodeType)
{
    char host[64] = {};
    if (!nodeHost(nodeType, host)) {
        return 1;
    }
    int s = HAGetNodeState(nodeType);
    if (s >= HANodeStateUnknown && s <= HANodeStateOnline) {
        HA_DEBUG("Remote node is online");
        return 1;
    }
    const std::string crm = HA_CRM;
    // The forced clearstate runs before the online request.
    runWait({crm, "-F", "node", "clearstate", host});
    runWait({crm, "node", "online", host});
    // retries counts Retry passes only. For a node that never settles, Retry runs four times with
    // a 10 s sleep each, and Limit gives up at retries == 4.
    int retries = 0;
    s = HAGetNodeState(nodeType);
    // An online node is watched once more; one that fell out of online goes
    // straight to the retry limit, without the settled test.
    enum class Step { Online, Settled, Limit, Retry };
    Step step = Step::Online;
    for (;;) {
        switch (step) {
        case Step::Online:
            if (s != HANodeStateOnline) {
                step = Step::Settled;
                break;
            }
            // An Online reading must hold after another 10 s. A node that drops out again counts
            // toward the limit like one that never came up.
            HASleep(10);
            s = HAGetNodeState(nodeType);
            if (s == HANodeStateOnline) {
                return 1;
            }
            HA_NOTICE("node online retry: %d", retries);
            // On the fourth watch, one more online request is sent on top of the one the Retry
            // step sends next.
            if (retries == 3) {
                runWait({crm, "node", "online", host});
            }
            step = Step::Limit;
            break;
        case Step::Settled:
            // These three states are accepted as an end state even though the node is not online.
            if (s == HANodeStateUnknown || s == HANodeStateStandalone || s == HANodeStateNone) {
                return 1;
            }
            step = Step::Limit;
            break;
        case Step::Limit:
            if (retries == 4) {
                HA_ERROR("node online timeout: %d", HAGetNodeState(nodeType));
                return 1;
            }
            step = Step::Retry;
            break;
        case Step::Retry:
            HASleep(10);
            ++retries;
            runWait({crm, "node", "online", host});
            s = HAGetNodeState(nodeType);
            step = Step::Online;
            break;
        }
    }
}

// Returns 0 on a failed host lookup, on the standby timeout, or when the local node has a failed
// operation. Otherwise it returns 1. The standby request is sent again on every round until none
// of the five resources is found on host.
int HACrmStandby(int nodeType)
{
    char host[64] = {};
    if (!nodeHost(nodeType, host)) {
        return 0;
    }
    HA_DEBUG("%s %d", "HACrmStandby", nodeType);
    (void)QARNCExec(HA_CRM, "node", "standby", host, nullptr);
    for (int checks = 1;; ++checks) {
        bool held = false;
        // Any single resource still on host keeps the wait going. Here one is enough, unlike
        // locatedOnAll, which needs all of them.
        for (const char *r : {"DUMMY_START", "CHECKPOINT_LAST", "CONF_SYNC", "DRBD", "INFO_SET"}) {
            if (HACrmLocateResource(host, r) == 1) {
                held = true;
                break;
            }
        }
        if (!held) {
            break;
        }
        // Check 1202 comes after 1201 one-second sleeps, so the limit is about twenty minutes plus
        // the time the commands take.
        if (checks == 1202) {
            char marker[1024];
            // The marker name is the marker path with "-host" appended. If the marker cannot be
            // made, that is only logged and the timeout still goes on to clear the node's state.
            if (HASnprintf(marker, sizeof(marker), "%s-%s", HA_STANDBY_FAILED_MARKER, host) == -1 ||
                QARNCFileTouch(marker) != 0) {
                HA_ERROR("Failed to create %s-%s", HA_STANDBY_FAILED_MARKER, host);
            }
            HA_ERROR("crm standby timeout (host: %s)", host);
            // HA_CRM is one path joined from two literals, not a lost comma.
            runWait({HA_CRM, "-F", "node", "clearstate", host});  // NOLINT(bugprone-suspicious-missing-comma)
            return 0;
        }
        (void)QARNCExec(HA_CRM, "node", "standby", host, nullptr);
        HASleep(1);
    }
    // The failed operation is looked for on the local node, whichever node was put in standby.
    if (HACrmHasFailedOperation(HANodeLocal) == 1) {
        HA_ERROR("Local has failed CRM operation");
        return 0;
    }
    return 1;
}

// Has two phases, each polled every 30 s. Any failed local operation returns 0 at once. Success
// means DUMMY_END runs on this host, or else all four listed resources do.
int HACrmWaitLocalStart()
{
    char host[64] = {};
    if (HAConfGet(HAConfLocalHost, 0, host, sizeof(host)) != 0) {
        HA_ERROR("Failed to get local hostname");
        return 0;
    }
    for (int check = 1;; ++check) {
        // This asks whether DUMMY_END is located anywhere, with no host given. A timeout here only
        // breaks out of the loop, so the host check below still runs.
        if (HACrmIsResourceLocated("DUMMY_END") == 1) {
            break;
        }
        // Check 162 follows 161 sleeps of 30 s, which is about 80 minutes.
        if (check == 162) {
            HA_ERROR("Timed out on checking %s", "DUMMY_END");
            break;
        }
        if (HACrmHasFailedOperation(HANodeLocal) == 1) {
            HA_ERROR("Local has failed operation");
            return 0;
        }
        HASleep(30);
    }
    if (HACrmLocateResource(host, "DUMMY_END") == 1) {
        return 1;
    }
    // The second phase allows 12 checks, that is 11 sleeps of 30 s, about five and a half minutes.
    for (int check = 1;; ++check) {
        if (locatedOnAll(host, {"CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST", "DRBD"})) {
            return 1;
        }
        if (check == 12) {
            break;
        }
        if (HACrmHasFailedOperation(HANodeLocal) == 1) {
            HA_ERROR("Local has failed operation");
            return 0;
        }
        HASleep(30);
    }
    HA_ERROR("Timed out on checking all end, try to online again");
    // The online attempt always reports 1, so its result is not used and this path returns 0
    // either way.
    HACrmWaitNodeOnline(HANodeLocal);
    return 0;
}

// Returns 0 only when the removal loop sees the peer missing from the node list twice, 30 s apart.
// Every other path, including a missing host name or a rejected reason, returns -1. Constraint
// removal runs on all paths.
int HAUnbindRemote(const char *reason)
{
    HA_WARN("HAUnbindRemote");
    int result = -1;
    char remote[64] = {};
    char message[1024];
    char drbdIp[20] = {};
    if (HAConfGet(HAConfRemoteHost, 0, remote, sizeof(remote)) != 0) {
        HA_ERROR("Failed to get remote hostname");
    } else if (remote[0] == '\0') {
        HA_WARN("No remote already");
    } else if (!HAIsSafeHostName(remote)) {
        // The name enters commands, XPath and XML below.
        HA_ERROR("Failed to get remote hostname");
    } else if (reason == nullptr || !reasonIsPlain(reason) ||
               HASnprintf(message, sizeof(message), "UNBIND  %s", reason) == -1) {
        HA_ERROR("Failed to prepare ais msg [%s]", reason == nullptr ? "(null)" : reason);
    } else if (HAConfGet(HAConfRemoteDrbdIp, 0, drbdIp, sizeof(drbdIp)) != 0) {
        HA_ERROR("Failed to get remote hostname");
    } else {
        // The peer's cluster node id is its replication address read as a
        // little-endian number.
        const char *nodeId = strcmp(drbdIp, "169.254.1.1") == 0 ? "16907945" : "33685161";
        const std::string crm = HA_CRM;
        const std::string crmNode = HA_CRM_NODE;
        const std::string cibadmin = HA_CIBADMIN;
        // The UNBIND message goes to the peer first. The two waits that follow only log a timeout
        // and then carry on with the removal anyway.
        runWait({crmNode, "--node", remote, "--mesg", message});

        bool waited = false;
        // There are 302 passes and no sleep after the last, so each wait is at most 301 s. A
        // notice is logged on passes 0, 30, and so on up to 300, which is 11 notices.
        for (int pass = 0; pass < 302; ++pass) {
            int s = HAGetNodeState(HANodeRemote);
            if (pass % 30 == 0) {
                HA_NOTICE("waiting remote offline:%s:%d....", remote, s);
            }
            // Any state other than online or warning_online counts as offline, including unknown
            // and none.
            if (s != HANodeStateOnline && s != HANodeStateWarningOnline) {
                waited = true;
                break;
            }
            if (pass < 301) {
                HASleep(1);
            }
        }
        if (!waited) {
            HA_ERROR("Timed out on waiting remote offline: %s", remote);
        }

        waited = false;
        std::set<std::string> nodes;
        for (int pass = 0; pass < 302; ++pass) {
            if (pass % 30 == 0) {
                HA_NOTICE("waiting remote lost:%s...", remote);
            }
            if (HACrmListNodes(nodes) < 0) {
                HA_ERROR("Failed to get all locations");
            } else if (nodes.count(remote) == 0) {
                waited = true;
                break;
            }
            if (pass < 301) {
                HASleep(1);
            }
        }
        if (!waited) {
            HA_ERROR("Timed out on waiting remote lost: %s", remote);
        }

        // Each round repeats the full teardown: fence, clear, delete, remove the numeric id, drop
        // both CIB entries and the membership key. Commands whose target is already gone are
        // simply run again.
        for (int pass = 1;; ++pass) {
            char nodeXml[1024];
            char stateXml[1024];
            char member[1024];
            HASnprintf(nodeXml, sizeof(nodeXml), "<node uname=\"%s\"/>", remote);
            HASnprintf(stateXml, sizeof(stateXml), "<node_state uname=\"%s\"/>", remote);
            HASnprintf(member, sizeof(member), "runtime.totem.pg.mrp.srp.members.%s", remote);
            runWait({crm, "-F", "node", "fence", remote});
            runWait({crm, "-F", "node", "clearstate", remote});
            runWait({crm, "node", "delete", remote});
            runWait({crmNode, "-R", nodeId, "--force"});
            runWait({cibadmin, "--delete", "--obj_type", "nodes", "--crm_xml", nodeXml});
            runWait({cibadmin, "--delete", "--obj_type", "status", "--crm_xml", stateXml});
            runWait({HA_COROSYNC_OBJCTL, "-d", member});

            bool gone = false;
            if (HACrmListNodes(nodes) < 0) {
                HA_ERROR("Failed to get all locations");
            } else if (nodes.count(remote) == 0) {
                // A single listing without the peer is not trusted. The list is read again after
                // 30 s.
                HASleep(30);
                if (HACrmListNodes(nodes) < 0) {
                    HA_ERROR("Failed to get all locations");
                }
                gone = nodes.count(remote) == 0;
            }
            if (gone) {
                result = 0;
                break;
            }
            if (pass == 12) {
                // The peer is still a member: the pair is not dissolved.
                HA_ERROR("Timed out on waiting remote info deleted: %s", remote);
                result = -1;
                break;
            }
            HASleep(30);
        }
    }
    HACrmRemoveConstraint(HANodeRemote);
    return result;
}
