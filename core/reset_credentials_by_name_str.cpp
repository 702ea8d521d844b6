#include "reset_credentials_str.h"

bool ResetCredentialsByNameStr(const std::string &name, bool keepSaved)
{
    return ResetCredentialsByName(name.c_str(), keepSaved);
}
