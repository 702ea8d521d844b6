// The pre-update hooks.  Until a hook's own work joins this build, its row
// holds a stand-in that says so and fails, so that the pre run never answers
// "go on" for a preparation that was not made.
#include "updt.h"
#include "ha.h"

#include <syslog.h>

namespace {

constexpr int kHookNotAvailable = 99;

int notAvailable(int line, const char *name)
{
    syslog(LOG_ERR, "%s:%d %s is not available in this build", __FILE_NAME__, line, name);
    return kHookNotAvailable;
}

}  // namespace

// The virtual machine cluster prepares for the new system; the passive node
// of an HA pair is updated by its peer and leaves this to it.
int PrepareXQCUpgrade()
{
    if (XQCIsRunning() == 0) {
        return 0;
    }
    if (HAIsRunning() != 0 && HAIsRoleActive() == 0) {
        syslog(LOG_ERR, "%s:%d Passvie node for DUO, skip virtualization analyze", __FILE_NAME__, __LINE__);
        return 0;
    }
    return UPDTXQCExitCode(XQCUpgradePrepare());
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
