#include "qarnc.h"
#include "credential_internal.h"

#include <cerrno>
#include <grp.h>

bool InitGroupsOf(const char *name, gid_t gid)
{
    if (initgroups(name, gid) != 0) {
        char text[qarnc_cred::kErrorTextSize];
        qarnc_cred::authError("ERROR: initgroups(%s, %d) [%s]", name != nullptr ? name : "(null)",
                              static_cast<int>(gid), qarnc_cred::errorText(errno, text));
        return false;
    }
    return true;
}
