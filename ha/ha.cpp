// Whether HA runs on this appliance, and whether this node is the active one.
#include "ha.h"
#include "qarnc_conf.h"
#include "qarnc_file.h"
#include "qarnc_key_value.h"
#include "qarnc_proc.h"

#include <strings.h>
#include <sys/stat.h>

namespace {

constexpr const char kSystemInfo[] = "/etc/velminfo.conf";

// "runha" of the running system's file: "yes" in any case (a value of more
// than four characters is none), read without logging.
int runHaSwitchIsYes()
{
    char value[5];
    if (QARNCFileGetKeyValue(kSystemInfo, "runha", value, sizeof(value), 0) <= 0) {
        return 0;
    }
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}

}  // namespace

// Anyone can create files in /tmp, so the markers count only when root put
// them there (a root-owned regular file with one link, not a link).  Nothing is kept in
// the process: the HA package changes the markers while we run.
int HAIsRunning()
{
    if (QARNCFileIsTrustedMarker(HA_RUNNING_MARKER)) {
        return 1;
    }
    if (QARNCFileIsTrustedMarker(HA_NOT_RUNNING_MARKER)) {
        return 0;
    }
    if (QARNCConfKeyIsYes("support_ha") && runHaSwitchIsYes()) {
        return 1;
    }
    // Later calls answer from the marker without reading the switches.  It
    // is made as root's own (what another user left there is moved aside),
    // and its failure changes nothing here.
    (void)QARNCFileClaimForRoot(HA_NOT_RUNNING_MARKER, S_IFREG, 0);
    return 0;
}

int HAIsRoleActive()
{
    return HAIsRunning() == 1 && QARNCFileIsTrustedMarker(HA_ROLE_ACTIVE_MARKER) ? 1 : 0;
}

int HAIsCorosyncAlive()
{
    return QARNCProcIsAliveByPidFile(HA_COROSYNC_PID_FILE) == 1 ? 1 : 0;
}

int HAIsPacemakerAlive()
{
    return QARNCProcIsAliveByPidFile(HA_PACEMAKER_PID_FILE) == 1 ? 1 : 0;
}

int HAIsClusterDaemonAlive()
{
    int corosync = HAIsCorosyncAlive();
    int pacemaker = HAIsPacemakerAlive();
    if (corosync != pacemaker) {
        HA_ERROR("ERROR. corosync:%d. pcmk:%d.", corosync, pacemaker);
    }
    return corosync == 1 && pacemaker == 1 ? 1 : 0;
}

int HAGetClusterState()
{
    if (HAIsRunning() == 0 || HAIsClusterDaemonAlive() == 0) {
        return HAClusterNotRunning;
    }
    int a = HAGetNodeState(HANodeHost0);
    int b = HAGetNodeState(HANodeHost1);
    if (a == HANodeStateStandalone || b == HANodeStateStandalone) {
        return HAClusterNotRunning;
    }
    if (a == HANodeStateOnline && b == HANodeStateOnline) {
        return HAClusterBothOnline;
    }
    if (a == HANodeStateError || b == HANodeStateError) {
        return HAClusterError;
    }
    if ((a == HANodeStateOnline && b == HANodeStateNone) || (a == HANodeStateNone && b == HANodeStateOnline)) {
        return HAClusterNoPassive;
    }
    return HAClusterOther;
}

int HAHasPassiveServer()
{
    switch (HAGetClusterState()) {
    case HAClusterBothOnline:
    case HAClusterOther:
        return 1;
    case HAClusterNoPassive:
        return 0;
    default:
        return -1;
    }
}

int HAIsSafeMode()
{
    HAPriorityGuard guard;
    HAPriorityGuardOpen(&guard);
    int result = HAIsRunning() == 1 ? QARNCFileIsRegular(HA_SAFE_MODE_FILE) : 0;
    HAPriorityGuardClose(&guard);
    return result;
}
