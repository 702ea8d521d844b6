#include "qarnc_credential.h"
#include "credential_internal.h"

// Regains effective root first, so that a process left in an effective-only
// switch can switch again.
bool ResetCredentialsByExecutable(const char *path, bool follow)
{
    if (!SetEffectiveIds(0, 0)) {
        qarnc_cred::authError("ERROR: You shall not pass by ResetCredentialsByExecutable!");
        return false;
    }
    return ResetCredentialsByExecutableImpl(path, follow);
}
