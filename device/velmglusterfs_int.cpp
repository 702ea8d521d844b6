/*
 * Reads this node's gluster role from the management package's key/value configuration and tests
 * it against role bits. VELMGlusterfsHasRole calls VELMGlusterfsJoinedRoleGet, which needs the
 * join flag in the node info file and a non-empty gluster id before VELMGlusterfsRoleGet parses
 * the role word. A result below 1 from any step is passed up unchanged.
 */
#include "velmglusterfs_int.h"
#include "qarnc_err.h"
#include "qarnc_file.h"
#include "qarnc_key_value.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>

int VELMGlusterfsConfValueGet(const char *key, char *buf, int size)
{
    if (key == nullptr) {
        QARNC_LOG(LOG_ERR, "Bad Parameter");
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    // A missing configuration is not an error: 0 is returned before buf is cleared, so buf keeps
    // whatever it held.
    if (!QARNCFileIsRegular(VELM_GLUSTERFS_CONF_PATH)) {
        return 0;
    }
    if (buf != nullptr && size > 0) {
        memset(buf, 0, static_cast<size_t>(size));
    }
    return QARNCFileGetKeyValue(VELM_GLUSTERFS_CONF_PATH, key, buf, size, 0);
}

int VELMGlusterfsRoleGet()
{
    char value[8];
    int read = VELMGlusterfsConfValueGet("role", value, sizeof(value));
    // 0 (absent or empty value) and negative reader failures are passed on as they are.
    if (read < 1) {
        return read;
    }
    char *end = nullptr;
    long role = strtol(value, &end, 10);
    // "16", "0" or "abc" all give 0, the same answer as a node without a role.
    if (end == value || role < 1 || role > 15) {
        return 0;
    }
    return static_cast<int>(role);
}

int VELMGlusterfsJoined()
{
    return QARNCFileCheckKeyValue("/etc/velminfo.conf", "join_orx_cms", "yes", 0) == 1 ? 1 : 0;
}

int VELMGlusterfsJoinedRoleGet()
{
    if (!VELMGlusterfsJoined()) {
        return 0;
    }
    char id[64];
    int read = VELMGlusterfsConfValueGet("gluster_id", id, sizeof(id));
    if (read < 1) {
        return read;
    }
    return VELMGlusterfsRoleGet();
}

int VELMGlusterfsHasRole(int roleBits)
{
    int role = VELMGlusterfsJoinedRoleGet();
    if (role < 1) {
        return role;
    }
    // Role 5 with roleBits 4 gives 1; with roleBits 2 it gives 0.
    return (role & roleBits) ? 1 : 0;
}
