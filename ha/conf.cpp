// The HA configuration: key names of the settings, the local/remote pseudo
// settings, single reads through the cache in /tmp and writes.
#include "ha.h"
#include "qarnc_file.h"
#include "qarnc_key_value.h"
#include "qarnc_list.h"
#include "qarnc_section.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Indexed by HAConfType 0-40.
const char *const kConfKeys[] = {
    "drbd_if",       "drbd_if_origin", "drbd_ip0",     "drbd_ip1",        "drbd_netmask",
    "drbd_bond_mode_origin", "drbd_mtu_origin", "host0", "host1",       "ip0",
    "ip1",           "ping_serv_ip",   "corosync_key", "ha_sn",           "ha_sn_custom",
    "ha_model",      "ha_unique",      "ha_hostname",  "ha_if_main",      "ha_gateway",
    "begin_time",    "is_hybrid",      "model_group",  "model0",          "model1",
    "maxdisks0",     "maxdisks1",      "sn0",          "sn1",             "lan_num",
    "ha_if",         "ha_ip",          "ha_netmask",   "ha_if_enabled",   "ha_bond_if",
    "ha_bond_ip",    "ha_bond_netmask", "ha_bond_if_enabled", "ha_mac_",  "mac0_",
    "mac1_",
};
static_assert(sizeof(kConfKeys) / sizeof(kConfKeys[0]) == HAConfMac1 + 1);

constexpr const char kQuotedLine[] = "%s=\"%s\"\n";

bool isIndexed(int type)
{
    return type >= HAConfHaIf && type <= HAConfMac1;
}

// Every key type but "corosync_key" is copied into the cache.
bool isCached(int type)
{
    return type >= 0 && type <= HAConfMac1 && type != HAConfCorosyncKey;
}

// A value goes between double quotes on one line: a quote would end the
// field early and a control character could end the line.
bool valueFitsQuotedLine(const char *value)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(value); *p != '\0'; ++p) {
        if (*p == '"' || *p < 0x20 || *p == 0x7F) {
            return false;
        }
    }
    return true;
}

// The cache is believed only as root left it: a regular file of root with
// one link, writable by nobody else.  Anyone could otherwise plant the
// pair's serial number or host names in /tmp.
bool cacheIsTrusted()
{
    struct stat st;
    if (lstat(HA_CONF_CACHE_FILE, &st) != 0) {
        return false;
    }
    return S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Makes sure the cache can be written: whatever else sits at its path is
// removed (the link itself, never its target; a directory is moved aside)
// and a fresh empty cache of mode 0644 is made, whatever the umask.  0, or
// -1 with the error record set.
int cachePrepare()
{
    return QARNCFileClaimForRoot(HA_CONF_CACHE_FILE, S_IFREG, ClaimRemoveForeign) < 0 ? -1 : 0;
}

// Writes key into the cache; 1, or -1.
int cacheSetKey(const char *key, const char *value, const char *format)
{
    if (cachePrepare() != 0) {
        return -1;
    }
    return QARNCFileSetKeyValue(HA_CONF_CACHE_FILE, key, value, format);
}

// A setting as the readers and writers name it: its real type and its key.
struct ConfKey {
    int type = HAConfInvalid;
    char name[32];
};

// Resolves the type and builds its key, logging as the readers and writers
// do; false on failure.
bool resolveKey(int type, int idx, ConfKey &key)
{
    if (!HAConfTypeResolve(type, &key.type)) {
        HA_ERROR("Failed to map conf type %d to real conf type", type);
        return false;
    }
    if (!HAConfKeyNameGet(key.type, idx, key.name)) {
        HA_ERROR("Failed to get the key of conf type %d, idx %d", key.type, idx);
        return false;
    }
    return true;
}

}  // namespace

bool HAConfKeyNameGet(int type, int idx, char out[32])
{
    if (static_cast<unsigned>(type) > HAConfMac1 || out == nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        return false;
    }
    if (isIndexed(type)) {
        if (static_cast<unsigned>(idx) > 11) {
            HA_ERROR_ERRNO(EINVAL);
            return false;
        }
        snprintf(out, 32, "%s%d", kConfKeys[type], idx);
        return true;
    }
    snprintf(out, 32, "%s", kConfKeys[type]);
    return true;
}

bool HAConfFileValueGet(const char *file, const char *key, char out[1024])
{
    if (file == nullptr || key == nullptr || out == nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        return false;
    }
    SzList *list = QARNCSzListAlloc(1024);
    SzHash *hash = QARNCSzHashAlloc(1024);
    bool found = false;
    if (list == nullptr || hash == nullptr) {
        HA_ERROR_ERRNO(ENOMEM);
        QARNC_ERR(VelmErrOutOfMemory);
    } else if (QARNCSzListPush(&list, key) < 0) {
        HA_ERROR("Failed to push key into list");
    } else if (QARNCFileGetKeys(file, list, &hash, "=") == 1) {
        const char *value = QARNCSzHashGetValue(hash, key);
        if (value == nullptr) {
            HA_ERROR("Failed to get value from hash");
        } else if (HASnprintf(out, 1024, "%s", value) == -1) {
            HA_ERROR_ERRNO(ENOBUFS);
        } else {
            found = true;
        }
    }
    QARNCSzListFree(list);
    QARNCSzHashFree(hash);
    return found;
}

bool HAConfTypeResolve(int type, int *realType)
{
    if (static_cast<unsigned>(type) > HAConfRemoteMac || realType == nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        return false;
    }
    if (type <= HAConfMac1) {
        *realType = type;
        return true;
    }
    int d = HAGetHostDirection();
    if (d == -1) {
        HA_ERROR("Failed to get host direction");
        HA_ERROR("Failed to map virtual conf type %d to real conf type", type);
        return false;
    }
    // {this node is host0, it is not}
    static const int kResolved[][2] = {
        {HAConfDrbdIp0, HAConfDrbdIp1}, {HAConfDrbdIp1, HAConfDrbdIp0}, {HAConfHost0, HAConfHost1},
        {HAConfHost1, HAConfHost0},     {HAConfIp0, HAConfIp1},         {HAConfIp1, HAConfIp0},
        {HAConfMac0, HAConfMac1},       {HAConfMac1, HAConfMac0},
    };
    *realType = kResolved[type - HAConfLocalDrbdIp][d];
    return true;
}

int HAGetHostDirection()
{
    HAPriorityGuard guard;
    HAPriorityGuardOpen(&guard);
    int result = -1;
    char host0[64] = {};
    char local[64] = {};
    if (HAConfGet(HAConfHost0, 0, host0, sizeof(host0)) < 0) {
        HA_ERROR("Failed to get conf %s", "host0");
    } else if (HAGetOriginalHostname(local) != 1) {
        HA_ERROR("Failed to get host name");
    } else {
        result = strcmp(host0, local) == 0 ? 0 : 1;
    }
    HAPriorityGuardClose(&guard);
    return result;
}

int HANodeTypeToConfType(int nodeType)
{
    switch (nodeType) {
    case HANodeLocal: return HAConfLocalHost;
    case HANodeRemote: return HAConfRemoteHost;
    case HANodeHost0: return HAConfHost0;
    case HANodeHost1: return HAConfHost1;
    default: return HAConfInvalid;
    }
}

int HAConfGet(int type, int idx, char *out, int size)
{
    if (out == nullptr || size <= 0) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    ConfKey key;
    if (!resolveKey(type, idx, key)) {
        return -1;
    }
    const bool cached = isCached(key.type);
    char value[1024];
    bool fromCache = cached && cacheIsTrusted() && HAConfFileValueGet(HA_CONF_CACHE_FILE, key.name, value);
    if (!fromCache) {
        if (!HAConfFileValueGet(HA_CONF_FILE, key.name, value)) {
            return -1;
        }
        if (cached && cacheSetKey(key.name, value, nullptr) == -1) {
            HA_ERROR("Failed to set key");
        }
    }
    if (size == 31 && key.type == HAConfHaSnCustom) {
        // A fixed field: the value cut to 30 characters, zero bytes behind.
        memset(out, 0, 31);
        size_t len = strlen(value);
        memcpy(out, value, len < 30 ? len : 30);
    } else {
        snprintf(out, static_cast<size_t>(size), "%s", value);
    }
    return 0;
}

int HAConfSet(int type, int idx, const char *value)
{
    if (value == nullptr || !valueFitsQuotedLine(value)) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    ConfKey key;
    if (!resolveKey(type, idx, key)) {
        return -1;
    }
    if (QARNCFileSetKeyValue(HA_CONF_FILE, key.name, value, kQuotedLine) == -1) {
        HA_ERROR("Failed to set key: %s", kConfKeys[key.type]);
        return -1;
    }
    if (isCached(key.type) && cacheSetKey(key.name, value, kQuotedLine) == -1) {
        HA_ERROR("Failed to set key: %s", kConfKeys[key.type]);
        return -1;
    }
    return 0;
}

int HAConfHashSet(SzHash **hash, int type, const char *value, int idx)
{
    if (hash == nullptr || *hash == nullptr || value == nullptr || static_cast<unsigned>(type) > HAConfMac1 ||
        !valueFitsQuotedLine(value)) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    char key[32];
    if (isIndexed(type)) {
        if (idx < 0) {
            HA_ERROR("Invalid index: %d", idx);
            return -1;
        }
        snprintf(key, sizeof(key), "%s%d", kConfKeys[type], idx);
    } else {
        snprintf(key, sizeof(key), "%s", kConfKeys[type]);
    }
    if (QARNCSzHashSetValue(hash, key, value) < 0) {
        // The cluster's key never goes to syslog.
        HA_ERROR("Failed to set hash, key: %s, value: %s", key, type == HAConfCorosyncKey ? "***" : value);
        return -1;
    }
    return 0;
}

int HAConfHashSave(SzHash *hash)
{
    if (hash == nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    if (QARNCFileSetKeys(HA_CONF_FILE, hash, nullptr, kQuotedLine) <= 0) {
        HA_ERROR("Failed to set keys to ha.conf");
        return -1;
    }
    if (HAConfCacheRemove() != 0) {
        HA_WARN("Failed to remove /tmp/.ha.conf: %m");
    }
    return 0;
}

int HAConfCacheRemove()
{
    // unlink removes a link itself, never what it points at.
    return unlink(HA_CONF_CACHE_FILE) == 0 ? 0 : -1;
}
