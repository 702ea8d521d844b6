// HA cluster client: whether high availability runs on this appliance, the
// role and state of the two nodes of the pair, the pair's serial number, the
// HA configuration file and its cache, the utilities the rest of the client
// shares, and its periphery: binding state files, resource locks, cluster
// manager commands, node host names and service state, the configuration
// record and interface settings, standby, start wait and peer removal.  Free
// functions over plain records, standard strings and ordered maps; failures
// are reported through the core library's error record where a function says
// so, and logged through HALog.
#pragma once

#include "qarnc_err.h"
#include "qarnc_hash.h"
// The host name is read under the core's host-name lock (LockHost), the lock
// that whoever changes the name holds exclusively.
#include "qarnc_lock.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <syslog.h>

// ---------------------------------------------------------------------------
// HA running and role
// ---------------------------------------------------------------------------

// Which node of the pair a call speaks of.
enum HANodeType : int {
    HANodeLocal = 1,    // this appliance
    HANodeRemote = 2,   // the peer
    HANodeHost0 = 3,    // the node of the configuration key "host0"
    HANodeHost1 = 4,    // the node of "host1"
};

#define HA_RUNNING_MARKER "/tmp/.ha.running"
#define HA_NOT_RUNNING_MARKER "/tmp/.ha.not.running"
#define HA_ROLE_ACTIVE_MARKER "/tmp/ha_role_active"

// 1 when HA runs on this appliance, else 0.  The HA package's markers decide
// first (only root-owned regular files count), then the switches
// "support_ha" of the model and "runha" of the system; a "no" from the
// switches is left as the negative marker for later calls.
int HAIsRunning();
// 1 when HA runs and this node holds the active role, else 0.
int HAIsRoleActive();

// (end: HA running and role)

// ---------------------------------------------------------------------------
// HA logging and utilities
// ---------------------------------------------------------------------------

// One syslog message.  openlog (no ident, LOG_PID | LOG_CONS, LOG_USER) is
// called before each, which holds for every later message of the process.
void HALog(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The HA message prefix "[HA-<level>] <source file>:<line>: " in front of
// the format.
#define HA_LOG_AT(priority, level, format, ...) \
    HALog((priority), "[HA-%s] " QARNC_SITE_FMT ": " format, (level), QARNC_SITE_ARGS __VA_OPT__(, ) __VA_ARGS__)
#define HA_ERROR(format, ...) HA_LOG_AT(LOG_ERR, "ERROR", format __VA_OPT__(, ) __VA_ARGS__)
#define HA_WARN(format, ...) HA_LOG_AT(LOG_WARNING, "WARN", format __VA_OPT__(, ) __VA_ARGS__)
#define HA_NOTICE(format, ...) HA_LOG_AT(LOG_NOTICE, "NOTICE", format __VA_OPT__(, ) __VA_ARGS__)
#define HA_INFO(format, ...) HA_LOG_AT(LOG_INFO, "INFO", format __VA_OPT__(, ) __VA_ARGS__)
#define HA_DEBUG(format, ...) HA_LOG_AT(LOG_DEBUG, "DEBUG", format __VA_OPT__(, ) __VA_ARGS__)
// An argument check that failed: the platform's text of the error number.
#define HA_ERROR_ERRNO(err) HA_ERROR("%s", strerror(err))

// The formatted length, or -1 on an encoding error or when the text did not
// fit (buf then holds the cut text).
int HASnprintf(char *buf, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
// The formatted text, cut to 4095 bytes.
std::string HAStringFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));

#define HA_HOSTNAME_ORIGINAL_TMP "/tmp/.ha.hostname.original"
#define HA_HOSTNAME_ORIGINAL_VAR "/var/lib/ha/ha.hostname.original"

// This node's host name from before HA (the first line of the first of the
// two files that can be opened, without its line end), else the kernel's.
// 1 delivered, 0 the kernel's name is empty, -1 failure.
int HAGetOriginalHostname(char out[64]);
std::string HAGetOriginalHostnameStr();
// The kernel's host name up to its first dot, read under the shared
// host-name lock (5 s).  1 delivered, 0 empty, -1 (0x0D00, 0x0400, 0x8100).
int HANetLnxGetHostname(char out[64]);

// Interface classes: 0 ethernet, 1 bond, 2 virtual-switch ethernet,
// 3 virtual-switch bond, 4 not an HA interface.
enum HAIfType : int {
    HAIfEth = 0,
    HAIfBond = 1,
    HAIfOvsEth = 2,
    HAIfOvsBond = 3,
    HAIfOther = 4,
};
int HAGetIfType(const char *name);
// out = {class, index}; 0, or -1 (0x0D00, 0xD900 no HA interface, or no index).
int HAParseIfName(const char *name, int out[2]);
// 0 found, 1 not set (value emptied), -1 failure.
int HAGetEnv(const std::string &name, std::string &value);

// Every pause of the HA client goes through HASleep.  HASetSleepFunction
// replaces how a pause is taken (a test records the pauses and changes its
// fixture between them); an empty function restores real sleeping.
void HASleep(unsigned seconds);
void HASetSleepFunction(std::function<void(unsigned)> fn);

// (end: HA logging and utilities)

// ---------------------------------------------------------------------------
// HA configuration file and cache
// ---------------------------------------------------------------------------

#define HA_CONF_FILE "/usr/velm/etc/packages/Pairvane/ha.conf"
#define HA_CONF_CACHE_FILE "/tmp/.ha.conf"

// The settings of the HA configuration.  0-40 name a key (30-40 take an
// index 0-11 appended to the key); 41-48 stand for a setting of the local or
// the remote node; 49 is no type.
enum HAConfType : int {
    HAConfDrbdIf = 0,
    HAConfDrbdIfOrigin = 1,
    HAConfDrbdIp0 = 2,
    HAConfDrbdIp1 = 3,
    HAConfDrbdNetmask = 4,
    HAConfDrbdBondModeOrigin = 5,
    HAConfDrbdMtuOrigin = 6,
    HAConfHost0 = 7,
    HAConfHost1 = 8,
    HAConfIp0 = 9,
    HAConfIp1 = 10,
    HAConfPingServIp = 11,
    HAConfCorosyncKey = 12,
    HAConfHaSn = 13,
    HAConfHaSnCustom = 14,
    HAConfHaModel = 15,
    HAConfHaUnique = 16,
    HAConfHaHostname = 17,
    HAConfHaIfMain = 18,
    HAConfHaGateway = 19,
    HAConfBeginTime = 20,
    HAConfIsHybrid = 21,
    HAConfModelGroup = 22,
    HAConfModel0 = 23,
    HAConfModel1 = 24,
    HAConfMaxdisks0 = 25,
    HAConfMaxdisks1 = 26,
    HAConfSn0 = 27,
    HAConfSn1 = 28,
    HAConfLanNum = 29,
    HAConfHaIf = 30,
    HAConfHaIp = 31,
    HAConfHaNetmask = 32,
    HAConfHaIfEnabled = 33,
    HAConfHaBondIf = 34,
    HAConfHaBondIp = 35,
    HAConfHaBondNetmask = 36,
    HAConfHaBondIfEnabled = 37,
    HAConfHaMac = 38,
    HAConfMac0 = 39,
    HAConfMac1 = 40,
    HAConfLocalDrbdIp = 41,
    HAConfRemoteDrbdIp = 42,
    HAConfLocalHost = 43,
    HAConfRemoteHost = 44,
    HAConfLocalIp = 45,
    HAConfRemoteIp = 46,
    HAConfLocalMac = 47,
    HAConfRemoteMac = 48,
    HAConfInvalid = 49,
};

// The key of a type 0-40 ("%s%d" with idx for 30-40) into out (32 bytes).
bool HAConfKeyNameGet(int type, int idx, char out[32]);
// The value of key in file (1024 bytes); false when absent or on failure.
bool HAConfFileValueGet(const char *file, const char *key, char out[1024]);
// The type 0-40 that a type stands for on this node.
bool HAConfTypeResolve(int type, int *realType);
// 0 this node is host0, 1 it is not, -1 unknown.
int HAGetHostDirection();
// 1 -> 43, 2 -> 44, 3 -> 7, 4 -> 8, else 49.
int HANodeTypeToConfType(int nodeType);
// The setting into out (size bytes, cut silently; size 31 of type 14 is a
// zero-filled 31-byte field), the cache first.  0, or -1.
int HAConfGet(int type, int idx, char *out, int size);
// Writes the setting to the configuration and, except "corosync_key", to the
// cache.  A value with a double quote or a control character is refused.
int HAConfSet(int type, int idx, const char *value);
// Puts one setting (types 0-40, any index not below 0) into hash for one
// later rewrite by HAConfHashSave.  0, or -1.
int HAConfHashSet(SzHash **hash, int type, const char *value, int idx);
// Rewrites the configuration with the settings of hash and drops the cache.
int HAConfHashSave(SzHash *hash);
// Removes the cache (never through a link): 0, or -1 with errno.  Every
// writer that changes the configuration behind the cache's back calls it.
int HAConfCacheRemove();

// (end: HA configuration file and cache)

// ---------------------------------------------------------------------------
// HA serial number and priority guard
// ---------------------------------------------------------------------------

#define HA_KERNEL_SERIAL "/proc/sys/kernel/velm_serial"
#define HA_KERNEL_CUSTOM_SERIAL "/proc/sys/kernel/velm_custom_serial"

// "Not saved" in the OOM fields of the guard.
#define HA_PRIORITY_UNSET ((int)0x80000000)

// The priorities of the process from before a guarded call.  Opened with
// HAPriorityGuardOpen at the start of a guarded function and closed with
// HAPriorityGuardClose on every way out; only in the storage web handlers
// of an HA appliance does opening raise the priorities.
struct HAPriorityGuard {
    int nice;
    int ioprio;
    int oomScoreAdj;
    int oomAdj;
    int open;   // the priorities were raised and must be restored
};

void HAPriorityGuardOpen(HAPriorityGuard *guard);
void HAPriorityGuardClose(HAPriorityGuard *guard);

// The pair's serial number (custom non-zero: the custom one) from the
// configuration, else from the kernel.  0, or -1 (also when the kernel's
// number does not fit: out zeroed, 0x0D00).
int HAGetSn(int custom, char *out, int size);
// 1 when HA runs and this process is a storage web handler, else 0.
int HACheckIfChangePriority();
// 1 saved (one of the two OOM fields), 0 failed (0x0D00, 0x0A00).
int HAGetPriority(int *nice, int *ioprio, int *oomScoreAdj, int *oomAdj);
// Failures set the error record only (0x0D00, 0x0B00).
void HASetPriority(int nice, int ioprio, int oomScoreAdj, int oomAdj);

// (end: HA serial number and priority guard)

// ---------------------------------------------------------------------------
// HA binding progress and state files
// ---------------------------------------------------------------------------

#define HA_STATUS_FILE "/tmp/.ha.status"
#define HA_PASSIVE_BINDING_MARKER "/tmp/.ha_passive_is_binding"
#define HA_IP_LOCAL_FILE "/var/lib/ha//ip.local"
#define HA_IP_REMOTE_FILE "/var/lib/ha//ip.remote"
#define HA_PKG_DIR "/var/packages/Pairvane/target"

// "BINDING" / "UNBINDING" of the status file: 0, or -1.  The status file is
// believed only as a regular file of root with one link; a setter replaces
// anything else at its path.
int HAGetBindingProgress(int *progress);
int HASetBindingProgress(int progress);
int HAGetUnbindingProgress(int *progress);
int HASetUnbindingProgress(int progress);
// 1 while a binding is under way (progress 7 is done), else 0.
int HAIsBinding();
// 1 when HA runs and ip is one of the pair's cluster addresses.
int HAIsHAIp(const char *ip);
// 1 when a line of the file, trimmed, equals text; else 0.
int HAFileContainsLine(const char *path, const char *text);
// Takes the first line (with its line feed, cut to size - 1) out of the
// file: 0 popped, 1 the file holds no line (out empty), -1 failure (the file
// unchanged).
int HAFilePopFirstLine(const char *path, char *out, int size);
// Puts the HA package's tool directories on PATH and sets "OCF_ROOT".
int HASetCrmEnv();

// (end: HA binding progress and state files)

// ---------------------------------------------------------------------------
// Cluster manager commands
// ---------------------------------------------------------------------------

#define HA_CRM_TOOL_DIR HA_PKG_DIR "/usr/bin/"
#define HA_CRM HA_CRM_TOOL_DIR "crm"
#define HA_CRM_RESOURCE HA_CRM_TOOL_DIR "crm_resource"
#define HA_CRM_NODE HA_CRM_TOOL_DIR "crm_node"
#define HA_CIBADMIN HA_CRM_TOOL_DIR "cibadmin"
#define HA_COROSYNC_OBJCTL HA_CRM_TOOL_DIR "corosync-objctl"
#define HA_IPADDR2_AGENT HA_PKG_DIR "/lib/ocf/resource.d/velmorix/IPaddr2"
#define HA_SKIP_HOSTNAME_FLAG "/tmp/ha/skip_change_ha_hostname"

// Location-constraint rules.
enum HACrmRule : int {
    HACrmRuleSyncDone = 0,
    HACrmRuleConfSyncDone = 1,
    HACrmRuleSpaceSync = 2,
    HACrmRuleServFail = 3,
    HACrmRuleMemsize = 4,
    HACrmRulePingServer = 5,
    HACrmRuleStandby = 6,      // "RULE_SB_<host>"
    HACrmRuleVerMismatch = 7,
    HACrmRuleTemp = 8,
};

// 1 when name may stand in an XPath, XML, tool argument or path: letters,
// digits, '-' and '_', beginning with a letter or digit (at most 63).
bool HAIsSafeHostName(const char *name);

bool HACrmRuleIdGet(char out[1024], int rule, const char *node);
bool HACrmIsResourceManaged(const char *resource);
bool HACrmHasTargetRole(const char *resource);
bool HACrmHasLocation(const char *id);
int HACrmHasFailedOperation(int nodeType);
int HACrmHasLocationConstraint(int nodeType, int rule);
int HACrmHasRuleConstraint(int nodeType);
int HACrmIsNodeExist(int nodeType);
// Runs argv and asks check (name) up to 5 times, 3 s apart, until it gives
// expected; false after the fifth.
bool HACrmWaitCheck(const char *name, bool (*check)(const char *), bool expected, char *const argv[]);
// 0, or -1 when the cluster did not follow in time.
int HACrmSetResourceManaged(bool managed);
int HACrmUnmanageIp();
int HACrmManageIp();
bool HACrmIsIpUnmanaged();
bool HACrmRunIPaddr2(int stop);
int HACrmReloadIp();
int HACrmCleanState();
int HACrmSetLocationConstraint(int add, int nodeType, int rule);
int HACrmRemoveConstraint(int nodeType);
int HACrmIncreaseEpoch();
int HACrmLocateResource(const char *node, const char *resource);
int HACrmIsResourceLocated(const char *resource);
// The members that are not lost; their count, or -1 (nodes unchanged).
int HACrmListNodes(std::set<std::string> &nodes);

// (end: Cluster manager commands)

// ---------------------------------------------------------------------------
// HA resource locks
// ---------------------------------------------------------------------------

#define HA_LOCK_DIR "/tmp/ha"

struct HAResourceLockEntry {
    int id;
    const char *path;
};
extern const HAResourceLockEntry HAResourceLockType[16];

// The slot of type in HAResourceLockType, or -1.
int HAResourceLockIndex(int type);
// An exclusive flock on the lock file of type: retries + 1 attempts, one
// second apart.  0 locked (*fp holds it), -1 not (*fp NULL).
int HAResourceLock(FILE **fp, int type, int retries);
// 0 released (*fp NULL), -1 nothing held.
int HAResourceUnlock(FILE **fp);

// (end: HA resource locks)

// ---------------------------------------------------------------------------
// HA node host names, service state and sync log paths
// ---------------------------------------------------------------------------

enum HANodeServiceState : int {
    HANodeServiceNone = 0,
    HANodeServiceDummyEnd = 1,
    HANodeServiceSynced = 2,
    HANodeServiceOnline = 3,
    HANodeServiceDummyStart = 4,
    HANodeServiceSafeMode = 5,
};

int HAGetNodeHostname(int nodeType, char *out, int size);
int HAGetNodeServiceState(int nodeType);
int HAGetLocalServiceState();
// kind 0 "velmha_", 1 "velmlogset_".  0, or -1.
int HAGetSyncLogPath(int nodeType, int kind, char *out, int size);

// (end: HA node host names, service state and sync log paths)

// ---------------------------------------------------------------------------
// HA configuration record and interface settings
// ---------------------------------------------------------------------------

#define HA_PKG_CONF_FILE HA_PKG_DIR "/etc/ha.conf"

struct HAConfRecord {
    char drbdIf[16];
    char drbdIfOrigin[16];
    char drbdIp0[20];
    char drbdIp1[20];
    char drbdNetmask[20];
    char drbdBondModeOrigin[2];
    char drbdMtuOrigin[6];
    char host0[64];
    char host1[64];
    char ip0[20];
    char ip1[20];
    char pingServIp[20];
    char corosyncKey[10];
    char haSn[36];
    char haSnCustom[32];
    char haModel[16];
    char haUnique[64];
    char haHostname[64];
    char haIfMain[16];
    char haGateway[20];
    char haIf[12][16];
    char haIp[12][20];
    char haNetmask[12][20];
    char haIfEnabled[12][8];
    char haBondIf[12][16];
    char haBondIp[12][20];
    char haBondNetmask[12][20];
    char haBondIfEnabled[12][8];
    char haMac[12][18];
    char mac0[12][18];
    char mac1[12][18];
    char beginTime[32];
    char isHybrid[8];
    char modelGroup[16];
    char model0[64];
    char model1[64];
    char maxdisks0[4];
    char maxdisks1[4];
    char sn0[16];
    char sn1[16];
    char lanNum[8];
};

struct HAIfEntry {
    char name[16];
    char ip[20];
    char netmask[20];
    int spare;
};

int HAConfLoad(HAConfRecord *record);
int HAConfSave(const HAConfRecord *record);
int HAConfRestore();
int HAConfCleanRemote();
int HAConfSetHost(const char *host);
int HAConfSetIfValue(const char *ifName, const char *ip, const char *netmask, int enable);
int HAConfGetHeartbeatIf(char *out, int size);
int HAConfGetHAHostname(char *out, int size);
int HAGetHostName(char *out, unsigned size, int local);
// kind 0 name, 1 address, 2 netmask, 3 enabled flag.
int HAConfGetIfValue(int kind, const char *ifName, char *out, int size);
int HAGetMainIf(char *out, int size);
int HAGetIfIpInfo(const char *ifName, char *ip, int ipSize, char *netmask, int netmaskSize, int *enabled);
int HAGetOriginalMac(unsigned idx, char *out, int size);
int HAConfGetIfList(HAIfEntry list[12], int count);

// (end: HA configuration record and interface settings)

// ---------------------------------------------------------------------------
// Node standby, start wait and peer removal
// ---------------------------------------------------------------------------

#define HA_STANDBY_FAILED_MARKER "/var/lib/ha/ha_standby_failed"

int HACrmWaitNodeOnline(int nodeType);
int HACrmStandby(int nodeType);
int HACrmWaitLocalStart();
int HAUnbindRemote(const char *reason);

// (end: Node standby, start wait and peer removal)

// ---------------------------------------------------------------------------
// HA cluster and node state
// ---------------------------------------------------------------------------

#define HA_COROSYNC_PID_FILE "/var/run/corosync.pid"
#define HA_PACEMAKER_PID_FILE "/var/run/pacemaker.pid"
#define HA_NODE_STATUS_FILE "/tmp/ha/ha_node_status"
#define HA_SAFE_MODE_FILE "/var/lib/ha/ha.safemode.info"

// The words of a node's status line.
enum HANodeStatusBits : int {
    HANodeStatusUnclean = 0x02,
    HANodeStatusOnline = 0x04,
    HANodeStatusOffline = 0x08,
    HANodeStatusStandby = 0x10,
    HANodeStatusOnfail = 0x20,
    HANodeStatusPending = 0x40,
};

enum HANodeState : int {
    HANodeStateUnknown = 0,
    HANodeStateStandalone = 1,
    HANodeStateNone = 2,
    HANodeStateOnline = 3,
    HANodeStateWarningOnline = 4,
    HANodeStateWarningOffline = 5,
    HANodeStateOffline = 6,
    HANodeStateError = 7,
};

enum HAClusterState : int {
    HAClusterBothOnline = 1,
    HAClusterOther = 2,
    HAClusterError = 3,
    HAClusterNotRunning = 4,   // no HA, no daemons, or a node stands alone
    HAClusterNoPassive = 5,    // one node online, no other node
};

// 1 the cluster has a passive server, 0 it has none, -1 not usable.
int HAHasPassiveServer();
int HAIsPacemakerAlive();
int HAIsCorosyncAlive();
// 1 when both daemons are alive (a disagreement is logged), else 0.
int HAIsClusterDaemonAlive();
int HAGetClusterState();
int HAGetNodeState(int nodeType);
// The status bits of hostName's last line in the node status file; 0 when
// it has none or on error.
int HAGetNodeCrmStatus(const char *hostName);
// The state's name; "unknown" for values without one.
const char *HANodeStateName(int state);
// 1 when HA runs and the safe-mode marker is a regular file, else 0.
int HAIsSafeMode();

// (end: HA cluster and node state)
