/*
 * Standard-string form of ResetCredentialsByExecutable, which first regains effective root.
 */
#include "reset_credentials_str.h"
#include "qarnc_credential.h"

bool ResetCredentialsByExecutableStr(const std::string &path, bool follow)
{
    return ResetCredentialsByExecutable(path.c_str(), follow);
}
