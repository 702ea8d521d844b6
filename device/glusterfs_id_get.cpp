/*
 * Fetches the gluster_id configuration value into a caller's buffer of at least 64 bytes.
 */
#include "volume.h"
#include "velmglusterfs_int.h"
#include "qarnc_err.h"

#include <syslog.h>

int VELMGlusterfsIdGet(char *buf, int size)
{
    if (!VELMGlusterfsJoined()) {
        return 0;
    }
    int role = VELMGlusterfsRoleGet();
    // A role below 1 is returned as it is, before the buffer is checked.
    if (role < 1) {
        return role;
    }
    if (buf == nullptr || size < 64) {
        QARNC_LOG(LOG_ERR, "Bad Parameter");
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    return VELMGlusterfsConfValueGet("gluster_id", buf, size);
}
