/*
 * Standard-string form of ResetCredentialsByExecutableImpl, passing the path as its C string.
 */
#include "reset_credentials_str.h"
#include "qarnc_credential.h"

bool ResetCredentialsByExecutableImplStr(const std::string &path, bool follow)
{
    return ResetCredentialsByExecutableImpl(path.c_str(), follow);
}
