/*
 * Sets the supplementary groups of the named user plus gid, reporting any failure, a null name
 * counting as EINVAL, through authError and returning false.
 */
#include "qarnc_credential.h"
#include "credential_internal.h"

#include <cerrno>
#include <grp.h>

bool InitGroupsOf(const char *name, gid_t gid)
{
    int err = 0;
    if (name == nullptr) {
        err = EINVAL;
    } else if (initgroups(name, gid) != 0) {
        err = errno;
    }
    if (err != 0) {
        char text[qarnc_cred::kErrorTextSize];
        // "(null)" stands in for a missing name, so the format always gets a string.
        qarnc_cred::authError("ERROR: initgroups(%s, %d) [%s]", name != nullptr ? name : "(null)",
                              static_cast<int>(gid), qarnc_cred::errorText(err, text));
        return false;
    }
    return true;
}
