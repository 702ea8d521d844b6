/*
 * Switches to the owner of the file at path, without first regaining effective root.
 */
#include "qarnc_credential.h"
#include "credential_internal.h"

bool ResetCredentialsByExecutableImpl(const char *path, bool follow)
{
    return qarnc_cred::switchToExecutableOwner(path, follow, false);
}
