// The HA configuration as one fixed record, the pair's host names, the
// heartbeat and main interfaces, the addresses of the HA interfaces and
// their MAC addresses, and clearing the peer's settings.
#include "ha.h"
#include "ha_internal.h"
#include "qarnc_file.h"
#include "qarnc_key_value.h"
#include "qarnc_list.h"
#include "qarnc_proc.h"
#include "qarnc_section.h"

#include <cerrno>
#include <cstddef>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// One member of HAConfRecord, found by byte offset. An indexed key's array is split into count
// entries of width bytes each.
struct Field {
    int type;
    size_t offset;
    size_t width;   // of one entry
    int count;      // 1, or 12 entries of an indexed key
};

// The width is the member's size over count: for example, a 192-byte member with 12 entries gives
// 16-byte entries.
#define HA_FIELD(type, member, count) \
    {(type), offsetof(HAConfRecord, member), sizeof(HAConfRecord::member) / (count), (count)}

// In record order: the plain keys, the interface arrays, then the rest.
const Field kFields[] = {
    HA_FIELD(HAConfDrbdIf, drbdIf, 1),
    HA_FIELD(HAConfDrbdIfOrigin, drbdIfOrigin, 1),
    HA_FIELD(HAConfDrbdIp0, drbdIp0, 1),
    HA_FIELD(HAConfDrbdIp1, drbdIp1, 1),
    HA_FIELD(HAConfDrbdNetmask, drbdNetmask, 1),
    HA_FIELD(HAConfDrbdBondModeOrigin, drbdBondModeOrigin, 1),
    HA_FIELD(HAConfDrbdMtuOrigin, drbdMtuOrigin, 1),
    HA_FIELD(HAConfHost0, host0, 1),
    HA_FIELD(HAConfHost1, host1, 1),
    HA_FIELD(HAConfIp0, ip0, 1),
    HA_FIELD(HAConfIp1, ip1, 1),
    HA_FIELD(HAConfPingServIp, pingServIp, 1),
    HA_FIELD(HAConfCorosyncKey, corosyncKey, 1),
    HA_FIELD(HAConfHaSn, haSn, 1),
    HA_FIELD(HAConfHaSnCustom, haSnCustom, 1),
    HA_FIELD(HAConfHaModel, haModel, 1),
    HA_FIELD(HAConfHaUnique, haUnique, 1),
    HA_FIELD(HAConfHaHostname, haHostname, 1),
    HA_FIELD(HAConfHaIfMain, haIfMain, 1),
    HA_FIELD(HAConfHaGateway, haGateway, 1),
    HA_FIELD(HAConfHaIf, haIf, 12),
    HA_FIELD(HAConfHaIp, haIp, 12),
    HA_FIELD(HAConfHaNetmask, haNetmask, 12),
    HA_FIELD(HAConfHaIfEnabled, haIfEnabled, 12),
    HA_FIELD(HAConfHaBondIf, haBondIf, 12),
    HA_FIELD(HAConfHaBondIp, haBondIp, 12),
    HA_FIELD(HAConfHaBondNetmask, haBondNetmask, 12),
    HA_FIELD(HAConfHaBondIfEnabled, haBondIfEnabled, 12),
    HA_FIELD(HAConfHaMac, haMac, 12),
    HA_FIELD(HAConfMac0, mac0, 12),
    HA_FIELD(HAConfMac1, mac1, 12),
    HA_FIELD(HAConfBeginTime, beginTime, 1),
    HA_FIELD(HAConfIsHybrid, isHybrid, 1),
    HA_FIELD(HAConfModelGroup, modelGroup, 1),
    HA_FIELD(HAConfModel0, model0, 1),
    HA_FIELD(HAConfModel1, model1, 1),
    HA_FIELD(HAConfMaxdisks0, maxdisks0, 1),
    HA_FIELD(HAConfMaxdisks1, maxdisks1, 1),
    HA_FIELD(HAConfSn0, sn0, 1),
    HA_FIELD(HAConfSn1, sn1, 1),
    HA_FIELD(HAConfLanNum, lanNum, 1),
};
// The count must match the types 0 to HAConfMac1; the assertion checks the count only, not that
// the types are distinct.
static_assert(sizeof(kFields) / sizeof(kFields[0]) == HAConfMac1 + 1);

// The fields in load and save order: types 0-29, then 30-40 with their
// indexes.
std::vector<const Field *> fieldsByType()
{
    // kFields follows record layout, where the indexed arrays come before beginTime; slotting each
    // field by its type gives key-type order instead.
    std::vector<const Field *> byType(HAConfMac1 + 1);
    for (const Field &f : kFields) {
        byType[f.type] = &f;
    }
    return byType;
}

// A field's text: up to its width, also when the caller left no NUL in it.
std::string fieldText(const HAConfRecord *record, const Field &f, int idx)
{
    // Entry idx starts idx * width bytes into the member. For example, entry 3 of 16-byte entries
    // starts 48 bytes in.
    const char *p = reinterpret_cast<const char *>(record) + f.offset + f.width * static_cast<size_t>(idx);
    // strnlen stops at width, so a full field with no NUL gives exactly width characters and never
    // reads into the next member.
    return std::string(p, strnlen(p, f.width));
}

bool fitsQuotedLine(const std::string &value)
{
    for (unsigned char c : value) {
        // c is unsigned, so bytes from 0x80 up pass; only a quote, control bytes and DEL fail.
        if (c == '"' || c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

// The configuration's key types of an interface: {name, address, netmask,
// enabled} of the bond keys for a bond, else of the plain ones.
int ifKeyType(int ifClass, int kind)
{
    bool bond = ifClass == HAIfBond || ifClass == HAIfOvsBond;
    // Adding kind relies on name, address, netmask and enabled being consecutive types, both for
    // the plain keys and for the bond keys. Both bond classes use the bond keys.
    return (bond ? HAConfHaBondIf : HAConfHaIf) + kind;
}

// The class and index of an interface's name (parsed[0] and [1]), or false
// logged.
bool parseConfiguredIf(const char *ifName, int parsed[2])
{
    if (HAParseIfName(ifName, parsed) != 0) {
        HA_ERROR("Failed to parse interface %s", ifName);
        return false;
    }
    return true;
}

// The value of a key that is no array; -1 logged with `failed`.
int getPlainKey(int type, char *out, int size, const char *failed)
{
    // Plain keys always use index 0. Pseudo types such as the local or remote host are resolved
    // inside HAConfGet.
    if (HAConfGet(type, 0, out, size) != 0) {
        HA_ERROR("%s", failed);
        return -1;
    }
    return 0;
}

}  // namespace

int HAConfLoad(HAConfRecord *record)
{
    return ha_internal::confLoadFrom(HA_CONF_FILE, record);
}

int ha_internal::confLoadFrom(const char *path, HAConfRecord *record)
{
    if (record == nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    // Counts values stored. Only a file where every key fails gives -1, and fields of keys not
    // found keep what the caller put in the record.
    int read = 0;
    for (const Field *f : fieldsByType()) {
        for (int idx = 0; idx < f->count; ++idx) {
            char key[32];
            if (!HAConfKeyNameGet(f->type, idx, key)) {
                continue;
            }
            char value[1024] = {};
            // As the branches treat it, a negative rc is a read error, zero is an absent key and a
            // positive rc is found.
            int rc = QARNCFileGetKeyValue(path, key, value, sizeof(value), 0);
            if (rc < 0) {
                HA_ERROR("Failed to get key:%s", key);
            } else if (rc == 0) {
                // A missing plain key is only debug noise, but a missing entry of an indexed array
                // is logged as an error.
                if (f->count == 1) {
                    HA_DEBUG("There is no key:%s", key);
                } else {
                    HA_ERROR("There is no key:%s", key);
                }
            } else {
                char *dst = reinterpret_cast<char *>(record) + f->offset + f->width * static_cast<size_t>(idx);
                // snprintf truncates to width - 1 characters and always terminates. For example, a
                // 20-character value in a 16-byte entry keeps 15.
                snprintf(dst, f->width, "%s", value);
                ++read;
            }
        }
    }
    return read > 0 ? 0 : -1;
}

int HAConfSave(const HAConfRecord *record)
{
    int result = ha_internal::confSaveTo(HA_CONF_FILE, record);
    // The cache would otherwise go on serving the old settings.
    if (result == 0 && HAConfCacheRemove() != 0 && errno != ENOENT) {
        HA_WARN("Failed to remove /tmp/.ha.conf: %m");
    }
    return result;
}

int ha_internal::confSaveTo(const char *path, const HAConfRecord *record)
{
    SzHash *hash = QARNCSzHashAlloc(1024);
    if (hash == nullptr) {
        HA_ERROR("Failed to alloc");
        return -1;
    }
    // Checked after the allocation, so this path must free the hash.
    if (record == nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        QARNCSzHashFree(hash);
        return -1;
    }
    int result = 0;
    for (const Field *f : fieldsByType()) {
        // Once result is -1, every later inner loop ends at once, so nothing more goes into the
        // hash.
        for (int idx = 0; idx < f->count && result == 0; ++idx) {
            char key[32];
            if (!HAConfKeyNameGet(f->type, idx, key)) {
                result = -1;
                break;
            }
            std::string value = fieldText(record, *f, idx);
            // The cluster key is masked in the log lines below.
            const char *shown = f->type == HAConfCorosyncKey ? "***" : value.c_str();
            // A quote or a control character would end its quoted field or
            // its line and change other settings.
            if (!fitsQuotedLine(value)) {
                HA_ERROR("Failed to set hash, key: %s, value: %s", key, shown);
                HA_ERROR_ERRNO(EINVAL);
                result = -1;
            } else if (QARNCSzHashSetValue(&hash, key, value.c_str()) < 0) {
                HA_ERROR("Failed to set hash, key: %s, value: %s", key, shown);
                result = -1;
            }
        }
    }
    // The file is written only when every entry went into the hash, so one bad value leaves the
    // file unchanged.
    if (result == 0 && QARNCFileSetKeys(path, hash, nullptr, "%s=\"%s\"\n") <= 0) {
        HA_ERROR("Failed to set keys to ha.conf");
        result = -1;
    }
    QARNCSzHashFree(hash);
    return result;
}

int HAConfRestore()
{
    int result = -1;
    // A regular package copy replaces the file whole. Otherwise every existing key is kept but its
    // value is blanked.
    if (QARNCFileIsRegular(HA_PKG_CONF_FILE) == 1) {
        if (QARNCExec("/bin/cp", "-f", HA_PKG_CONF_FILE, HA_CONF_FILE, nullptr) != 0) {
            HA_ERROR("Failed to copy ha.conf.");
            return -1;
        }
        result = 0;
    } else {
        SzHash *pairs = QARNCSzHashAlloc(1024);
        SzList *keys = QARNCSzListAlloc(1024);
        if (pairs == nullptr || keys == nullptr) {
            HA_ERROR("Failed to alloc.");
        } else if (QARNCFileGetPair(HA_CONF_FILE, &pairs) < 0) {
            HA_ERROR("Failed to get pair.");
        } else if (QARNCSzHashEnumKey(pairs, &keys) < 0) {
            HA_ERROR("Failed to enum key.");
        } else {
            // Only keys already in the file are blanked. A key that fails is logged, and the rest
            // still go out.
            for (int i = 0; i < keys->nItem; ++i) {
                const char *key = QARNCSzListGet(keys, i);
                if (key != nullptr && QARNCSzHashSetValue(&pairs, key, "") < 0) {
                    HA_ERROR("Failed to set hash key(%s) for empty string value.", key);
                }
            }
            if (QARNCFileSetKeys(HA_CONF_FILE, pairs, nullptr, "%s=\"%s\"\n") <= 0) {
                HA_ERROR("Failed to set keys to ha.conf");
            } else {
                result = 0;
            }
        }
        QARNCSzHashFree(pairs);
        QARNCSzListFree(keys);
    }
    // The cache is dropped only after a successful restore, so it cannot serve the old values.
    if (result == 0 && HAConfCacheRemove() != 0 && errno != ENOENT) {
        HA_WARN("Failed to remove /tmp/.ha.conf: %m");
    }
    return result;
}

int HAConfCleanRemote()
{
    // Stops at the first failure, leaving the later settings as they were. The remote types
    // resolve through the host direction to host0 or host1 and their addresses.
    if (HAConfSet(HAConfIsHybrid, 0, "false") != 0) {
        HA_ERROR("failed to clean is_hybrid.");
        return -1;
    }
    if (HAConfSet(HAConfRemoteHost, 0, "") != 0) {
        HA_ERROR("failed to clean remote host.");
        return -1;
    }
    if (HAConfSet(HAConfRemoteIp, 0, "") != 0) {
        HA_ERROR("failed to clean remote ip.");
        return -1;
    }
    // All 12 entries of the peer's MAC array.
    for (int idx = 0; idx < 12; ++idx) {
        if (HAConfSet(HAConfRemoteMac, idx, "") != 0) {
            HA_ERROR("failed to clean remote mac.");
            return -1;
        }
    }
    return 0;
}

static int HAConfSetHostUnguarded(const char *host)
{
    if (host == nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    if (HAConfSet(HAConfHaHostname, 0, host) != 0) {
        HA_ERROR("Failed to set host to conf");
        return -1;
    }
    return 0;
}

static int HAConfSetIfValueUnguarded(const char *ifName, const char *ip, const char *netmask, int enable)
{
    if (ifName == nullptr || ip == nullptr || netmask == nullptr) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    // Only a HAIsRunning result of 0 is refused; any other value goes on.
    if (HAIsRunning() == 0) {
        HA_ERROR("ha not runnign");
        return -1;
    }
    int parsed[2];
    if (!parseConfiguredIf(ifName, parsed)) {
        return -1;
    }
    const int idx = parsed[1];
    int result = 0;
    // A failed write is recorded but the rest are still tried, so one bad key does not stop the
    // others.
    auto write = [&](int kind, const char *value) {
        int type = ifKeyType(parsed[0], kind);
        if (HAConfSet(type, idx, value) != 0) {
            HA_ERROR("Failed to set config:%d. idx:%d.", type, idx);
            result = -1;
        }
    };
    // Disabling writes only the enabled flag; the name, address and netmask stay in the file.
    if (enable == 1) {
        write(0, ifName);
        write(1, ip);
        write(2, netmask);
    }
    write(3, enable == 1 ? "true" : "false");
    // Reloaded even after a failed write. A reload failure returns -1 before the write result.
    if (HACrmReloadIp() < 0) {
        HA_ERROR("Failed to restart ip.");
        return -1;
    }
    return result;
}

int HAConfGetHeartbeatIf(char *out, int size)
{
    if (out == nullptr || size <= 0) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    return getPlainKey(HAConfDrbdIf, out, size, "Failed to get heartbeat interface.");
}

static int HAConfGetHAHostnameUnguarded(char *out, int size)
{
    // Only zero is refused here, but a negative size still fails in HAConfGet.
    if (out == nullptr || size == 0) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    return getPlainKey(HAConfHaHostname, out, size, "Failed to get host from conf.");
}

static int HAGetHostNameUnguarded(char *out, unsigned size, int local)
{
    // The caller must give at least 64 bytes, the size of the host name buffer below.
    if (out == nullptr || size < 64) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    // When running, the host comes from the configuration through the local or remote pseudo key.
    // Otherwise it comes from the system host name, for local and remote alike.
    if (HAIsRunning() == 1) {
        // Clamps the unsigned size to the largest int so HAConfGet receives a positive size.
        int bounded = size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(size);
        return getPlainKey(local != 0 ? HAConfLocalHost : HAConfRemoteHost, out, bounded,
                           "Failed to get host from conf.");
    }
    char name[64] = {};
    int rc = HANetLnxGetHostname(name);
    if (rc == -1) {
        HA_ERROR("Failed to get hostname.[0x%04X %s:%d]", QARNC_ERR_ARGS);
        return -1;
    }
    snprintf(out, size, "%s", name);
    return 0;
}

int HAConfGetIfValue(int kind, const char *ifName, char *out, int size)
{
    if (out == nullptr || size <= 0 || ifName == nullptr || kind < 0 || kind > 3) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    int parsed[2];
    // Unlike parseConfiguredIf, a bad name fails without logging here.
    if (HAParseIfName(ifName, parsed) != 0) {
        return -1;
    }
    return HAConfGet(ifKeyType(parsed[0], kind), parsed[1], out, size);
}

static int HAGetMainIfUnguarded(char *out, int size)
{
    if (out == nullptr || size <= 0) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    if (HAIsRunning() == 0) {
        return -1;
    }
    // Clears the whole buffer first, so anything past the value is zero.
    memset(out, 0, static_cast<size_t>(size));
    return HAConfGet(HAConfHaIfMain, 0, out, size) == 0 ? 0 : -1;
}

static int HAGetIfIpInfoUnguarded(const char *ifName, char *ip, int ipSize, char *netmask, int netmaskSize, int *enabled)
{
    if (ifName == nullptr || ip == nullptr || netmask == nullptr || enabled == nullptr || ipSize <= 0 ||
        netmaskSize <= 0) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    if (HAIsRunning() == 0) {
        return -1;
    }
    int parsed[2];
    if (!parseConfiguredIf(ifName, parsed)) {
        return -1;
    }
    const int idx = parsed[1];
    memset(ip, 0, static_cast<size_t>(ipSize));
    if (HAConfGet(ifKeyType(parsed[0], 1), idx, ip, ipSize) != 0) {
        HA_ERROR("Failed to get ip from conf. [%s] %d.", ifName, idx);
        return -1;
    }
    memset(netmask, 0, static_cast<size_t>(netmaskSize));
    if (HAConfGet(ifKeyType(parsed[0], 2), idx, netmask, netmaskSize) != 0) {
        HA_ERROR("Failed to get netmask from conf. [%s] %d.", ifName, idx);
        return -1;
    }
    char value[1024] = {};
    // Only exactly "true" counts as enabled; any other text, including an empty one, gives 0.
    if (HAConfGet(ifKeyType(parsed[0], 3), idx, value, sizeof(value)) != 0) {
        HA_ERROR("Failed to get if enabled from conf. [%s] %d.", ifName, idx);
        return -1;
    }
    *enabled = strcmp(value, "true") == 0 ? 1 : 0;
    return 0;
}

static int HAGetOriginalMacUnguarded(unsigned idx, char *out, int size)
{
    if (out == nullptr || size <= 0) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    // When HA is running, the stored MAC is used if idx is at most 11 and the read succeeds.
    // Otherwise the code falls back to the hardware address of "ovs_eth" plus idx.
    if (HAIsRunning() == 1) {
        memset(out, 0, static_cast<size_t>(size));
        if (idx <= 11 && HAConfGet(HAConfHaMac, static_cast<int>(idx), out, size) == 0) {
            return 0;
        }
    } else {
        HA_INFO("HA is not running");
    }
    struct ifreq req = {};
    // For example, idx 2 names "ovs_eth2"; the name is cut to the size of ifr_name.
    snprintf(req.ifr_name, sizeof(req.ifr_name), "ovs_eth%u", idx);
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        return -1;
    }
    int result = -1;
    if (ioctl(sock, SIOCGIFHWADDR, &req) != 0) {
        HA_ERROR("Failed to get original mac: %s. %s", req.ifr_name, strerror(errno));
    } else {
        const unsigned char *m = reinterpret_cast<const unsigned char *>(req.ifr_hwaddr.sa_data);
        // The first six bytes of the hardware address, in lowercase hex joined by colons.
        snprintf(out, static_cast<size_t>(size), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        result = 0;
    }
    close(sock);
    return result;
}

static int HAConfGetIfListUnguarded(HAIfEntry list[12], int count)
{
    if (list == nullptr || count != 12) {
        HA_ERROR_ERRNO(EINVAL);
        return -1;
    }
    // Unused slots stay zeroed, so entries past the returned count read as empty.
    memset(list, 0, sizeof(HAIfEntry) * 12);
    int filled = 0;
    // Walks each index plain key first, then bond key, filling at most 12 slots with enabled
    // interfaces in that order.
    for (int idx = 0; idx < 12 && filled < 12; ++idx) {
        for (int bond = 0; bond < 2 && filled < 12; ++bond) {
            const int base = bond != 0 ? HAConfHaBondIf : HAConfHaIf;
            char value[1024] = {};
            // The enabled flag decides; an unreadable flag skips the entry after logging.
            if (HAConfGet(base + 3, idx, value, sizeof(value)) != 0) {
                if (bond != 0) {
                    HA_ERROR("Failed to get bond if from conf. %d.", idx);
                } else {
                    HA_ERROR("Failed to get if from conf. %d.", idx);
                }
                continue;
            }
            if (strcmp(value, "true") != 0) {
                continue;
            }
            // The slot is taken as soon as the flag is "true". A field that then fails to read is
            // left empty, but the entry is kept.
            HAIfEntry &e = list[filled++];
            if (HAConfGet(base, idx, e.name, sizeof(e.name)) != 0) {
                HA_ERROR("Failed to get if from conf. %d.", idx);
                e.name[0] = '\0';
            }
            if (HAConfGet(base + 1, idx, e.ip, sizeof(e.ip)) != 0) {
                HA_ERROR("Failed to get ip from conf. %d.", idx);
                e.ip[0] = '\0';
            }
            if (HAConfGet(base + 2, idx, e.netmask, sizeof(e.netmask)) != 0) {
                HA_ERROR("Failed to get if from conf. %d.", idx);
                e.netmask[0] = '\0';
            }
        }
    }
    // The number of enabled interfaces stored, from 0 to 12.
    return filled;
}

// The guarded functions: the priority guard is opened before and closed
// after the whole of each.

namespace {

// Copies the arguments and calls fn between opening and closing the priority guard, returning fn's
// result unchanged.
template <typename Fn, typename... Args>
int withPriorityGuard(Fn fn, Args... args)
{
    HAPriorityGuard guard;
    HAPriorityGuardOpen(&guard);
    int result = fn(args...);
    HAPriorityGuardClose(&guard);
    return result;
}

}  // namespace

int HAConfSetHost(const char *host)
{
    // The guarded entry points below hold the guard for the whole call, including any HAConfGet or
    // HAConfSet made inside.
    return withPriorityGuard(HAConfSetHostUnguarded, host);
}

int HAConfSetIfValue(const char *ifName, const char *ip, const char *netmask, int enable)
{
    return withPriorityGuard(HAConfSetIfValueUnguarded, ifName, ip, netmask, enable);
}

int HAConfGetHAHostname(char *out, int size)
{
    return withPriorityGuard(HAConfGetHAHostnameUnguarded, out, size);
}

int HAGetHostName(char *out, unsigned size, int local)
{
    return withPriorityGuard(HAGetHostNameUnguarded, out, size, local);
}

int HAGetMainIf(char *out, int size)
{
    return withPriorityGuard(HAGetMainIfUnguarded, out, size);
}

int HAGetIfIpInfo(const char *ifName, char *ip, int ipSize, char *netmask, int netmaskSize, int *enabled)
{
    return withPriorityGuard(HAGetIfIpInfoUnguarded, ifName, ip, ipSize, netmask, netmaskSize, enabled);
}

int HAGetOriginalMac(unsigned idx, char *out, int size)
{
    return withPriorityGuard(HAGetOriginalMacUnguarded, idx, out, size);
}

int HAConfGetIfList(HAIfEntry list[12], int count)
{
    return withPriorityGuard(HAConfGetIfListUnguarded, list, count);
}
