/*
 * Standard-string form of ResetCredentialsByName, passing the name as its C string.
 */
#include "reset_credentials_str.h"
#include "qarnc_credential.h"

bool ResetCredentialsByNameStr(const std::string &name, bool keepSaved)
{
    return ResetCredentialsByName(name.c_str(), keepSaved);
}
