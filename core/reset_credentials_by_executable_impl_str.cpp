#include "qarnc.h"

bool ResetCredentialsByExecutableImplStr(const std::string &path, bool follow)
{
    return ResetCredentialsByExecutableImpl(path.c_str(), follow);
}
