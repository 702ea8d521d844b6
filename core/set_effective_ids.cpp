#include "qarnc_credential.h"

#include <unistd.h>

// Group before user: once the effective uid is no longer root, the group
// could not be changed any more.
bool SetEffectiveIds(uid_t uid, gid_t gid)
{
    if (getegid() != gid && setresgid(static_cast<gid_t>(-1), gid, static_cast<gid_t>(-1)) != 0) {
        return false;
    }
    if (geteuid() != uid && setresuid(static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)) != 0) {
        return false;
    }
    return true;
}
