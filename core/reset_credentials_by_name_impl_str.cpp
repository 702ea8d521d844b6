/*
 * Standard-string form of ResetCredentialsByNameImpl, passing the name as its C string.
 */
#include "reset_credentials_str.h"
#include "qarnc_credential.h"

bool ResetCredentialsByNameImplStr(const std::string &name, bool keepSaved)
{
    return ResetCredentialsByNameImpl(name.c_str(), keepSaved);
}
