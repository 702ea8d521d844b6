#include "qarnc.h"

bool ResetCredentialsByExecutableStr(const std::string &path, bool follow)
{
    return ResetCredentialsByExecutable(path.c_str(), follow);
}
