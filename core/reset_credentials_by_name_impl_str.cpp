#include "qarnc.h"

bool ResetCredentialsByNameImplStr(const std::string &name, bool keepSaved)
{
    return ResetCredentialsByNameImpl(name.c_str(), keepSaved);
}
