#include "qarnc_credential.h"
#include "credential_internal.h"

#include <pwd.h>
#include <unistd.h>

// A failure part-way leaves what was already changed; callers treat false
// as a refusal to run the program.
bool ResetCredentialsImpl(bool keepSaved, const struct passwd *entry)
{
    if (entry == nullptr) {
        qarnc_cred::authError("ERROR: user entry shall NOT be NULL");
        return false;
    }
    if (!InitGroupsOf(entry->pw_name, entry->pw_gid)) {
        return false;
    }
    if (keepSaved) {
        return SetEffectiveIds(entry->pw_uid, entry->pw_gid);
    }
    if (setresgid(entry->pw_gid, entry->pw_gid, entry->pw_gid) != 0) {
        return false;
    }
    return setresuid(entry->pw_uid, entry->pw_uid, entry->pw_uid) == 0;
}
