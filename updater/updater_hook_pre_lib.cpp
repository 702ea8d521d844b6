// The pre-update hooks.  Until a hook's own work joins this build, its row
// holds a stand-in that says so and fails, so that the pre run never answers
// "go on" for a preparation that was not made.
#include "updt.h"

#include <syslog.h>

namespace {

constexpr int kHookNotAvailable = 99;

int notAvailable(int line, const char *name)
{
    syslog(LOG_ERR, "%s:%d %s is not available in this build", __FILE_NAME__, line, name);
    return kHookNotAvailable;
}

}  // namespace

int PrepareXQCUpgrade()
{
    return notAvailable(__LINE__, "PrepareXQCUpgrade");
}

int UpdateRemoteHandleAisLegacy()
{
    return notAvailable(__LINE__, "UpdateRemoteHandleAisLegacy");
}

int UpdateRemoteHandleAis()
{
    return notAvailable(__LINE__, "UpdateRemoteHandleAis");
}

int CopyHAInfoHdRemote()
{
    return notAvailable(__LINE__, "CopyHAInfoHdRemote");
}

int UpdateVelmPKIVaultKey()
{
    return notAvailable(__LINE__, "UpdateVelmPKIVaultKey");
}

int SyncKPTISetting()
{
    return notAvailable(__LINE__, "SyncKPTISetting");
}
