// The virtual machine cluster checks.  The cluster's own tools answer through
// their exit statuses; the installer decides from them whether the update may
// go ahead and lets the cluster prepare for a system that is incompatible with
// its other members.
#include "critical_section.h"
#include "ha.h"
#include "qarnc_err.h"
#include "qarnc_file.h"
#include "qarnc_key_value.h"
#include "qarnc_proc.h"
#include "updt_hook.h"
#include "updt_settings.h"
#include "updt_xqc.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <syslog.h>

namespace {

constexpr int kSizeSingleHost = 1;
constexpr int kSizeUnknown = 0;
constexpr int kOldPackage = 255;

enum Compatibility { Compatible, Incompatible, CompatibilityError };

// A decimal value as the version files hold it; empty or garbage reads as 0,
// a value beyond int as the largest one.
int decimal(const char *text)
{
    errno = 0;
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX || (errno == ERANGE && v > 0)) {
        return INT_MAX;
    }
    if (v < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

// Anyone can write /tmp: only root's own regular files there may make the
// cluster be prepared for an incompatible system.
bool trustedTmpFile(const char *path)
{
    return QARNCFileIsTrustedMarker(path) == 1;
}

// The result of the version check, or the force file's word.
Compatibility compatibility(int *check)
{
    *check = XQCCheckVersionCompatible();
    if (trustedTmpFile(XQC_FORCE_INCOMPATIBLE_FILE)) {
        return Incompatible;
    }
    if (*check == 2) {
        return Incompatible;
    }
    return *check == 0 ? Compatible : CompatibilityError;
}

// Both results of a version getter have a place, else the call is logged.
bool bothWanted(const int *a, const int *b)
{
    if (a == nullptr || b == nullptr) {
        QARNC_LOG(LOG_ERR, "error parameter");
        return false;
    }
    return true;
}

int clusterSize()
{
    return QARNCExec(XQC_TOOL, "--cluster-size", nullptr, nullptr, nullptr);
}

// What tells the two pre-checks apart up to the look at the members.
struct PreCheck {
    const char *kind;       // "hardcheck", "softcheck": the check in the log
    const char *verb;       // what the size is looked at for
    const char *need;       // what the members need
    bool sayIncompatible;   // the system's incompatibility logged
    int oldPackage;         // the result for a cluster tool that gives no size
    int sizeUnknown;        // the result for an unknown size
};

const PreCheck kHardCheck = {"hardcheck", "check", "check all vm stop", true, 0, -1};
const PreCheck kSoftCheck = {"softcheck", "softcheck", "softcheck", false, -1, 1};

// What both pre-checks do up to the look at the cluster's members: false
// with the check's *result when that is decided already (an upgrade under
// way, a compatible system, no cluster tool, a single host, no size), true
// when the members need the look.
bool preCheckCluster(const PreCheck &c, int *result)
{
    QARNC_LOG(LOG_ERR, "XQC host upgrade pre-%sing...", c.kind);
    *result = 0;
    if (XQCIsIncompatibleUpgrading()) {
        QARNC_LOG(LOG_ERR, "Cluster is already under incompatible upgrading during pre-%s", c.kind);
        return false;
    }
    int check = 0;
    switch (compatibility(&check)) {
    case Compatible:
        return false;
    case CompatibilityError:
        QARNC_LOG(LOG_ERR, "Failed to check compatible version [%d]", check);
        *result = -1;
        return false;
    case Incompatible:
        break;
    }
    if (c.sayIncompatible) {
        QARNC_LOG(LOG_ERR, "New version ORX is INCOMPATIBLE");
    }
    if (!QARNCFileIsRegular(XQC_TOOL)) {
        *result = -1;
        return false;
    }
    int size = clusterSize();
    if (size == kSizeSingleHost) {
        return false;
    }
    if (size == kOldPackage) {
        QARNC_LOG(LOG_ERR, "Old package version, skip %s cluster size", c.verb);
        *result = c.oldPackage;
        return false;
    }
    if (size == kSizeUnknown) {
        QARNC_LOG(LOG_ERR, "Failed to %s cluster size", c.verb);
        *result = c.sizeUnknown;
        return false;
    }
    QARNC_LOG(LOG_ERR, "Cluster has %d member, need to %s", size, c.need);
    return true;
}

}  // namespace

int XQCIsRunning()
{
    CriticalSection section;
    ENTERCriticalSection(&section);
    // Read whether or not the ids could be raised.
    int running = QARNCFileCheckKeyValue(XQC_INFO_FILE, "runxqc", "yes", 0);
    LEAVECriticalSection(&section);
    return running == 1 ? 1 : 0;
}

int XQCIsIncompatibleUpgrading()
{
    CriticalSection section;
    ENTERCriticalSection(&section);
    int upgrading = QARNCFileIsRegular(XQC_INCOMPATIBLE_UPGRADING_FILE);
    LEAVECriticalSection(&section);
    return upgrading == 1 ? 1 : 0;
}

int XQCGetVersion(int *build, int *smallfix)
{
    if (!bothWanted(build, smallfix)) {
        return -1;
    }
    char buildText[64] = "";
    char smallfixText[16] = "";
    if (QARNCFileGetKeyValue(UPDT_SYSTEM_VERSION_FILE, "buildnumber", buildText, sizeof(buildText), 0) < 0) {
        QARNC_LOG(LOG_ERR, "Get buildnumber fail[0x%04X %s:%d]", QARNC_ERR_ARGS);
        return -1;
    }
    if (QARNCFileGetKeyValue(UPDT_SYSTEM_VERSION_FILE, "smallfixnumber", smallfixText, sizeof(smallfixText), 0) < 0) {
        QARNC_LOG(LOG_ERR, "Get smallfixnumber fail[0x%04X %s:%d]", QARNC_ERR_ARGS);
        smallfixText[0] = '\0';
    }
    *build = decimal(buildText);
    *smallfix = decimal(smallfixText);
    return 0;
}

int XQCGetCompatibleVersion(int *build, int *critical)
{
    if (!bothWanted(build, critical)) {
        return -1;
    }
    *build = XQC_COMPATIBLE_BUILD;
    *critical = XQC_COMPATIBLE_CRITICAL;
    char buildText[64] = "";
    char criticalText[16] = "";
    // The override counts only when it gives both numbers.
    if (trustedTmpFile(XQC_COMPATIBILITY_OVERRIDE_FILE) &&
        QARNCFileGetKeyValue(XQC_COMPATIBILITY_OVERRIDE_FILE, "vernum_compatible", buildText, sizeof(buildText), 0) >
            0 &&
        buildText[0] != '\0' &&
        QARNCFileGetKeyValue(XQC_COMPATIBILITY_OVERRIDE_FILE, "critnum_compatible", criticalText, sizeof(criticalText),
                             0) > 0 &&
        criticalText[0] != '\0') {
        *build = decimal(buildText);
        *critical = decimal(criticalText);
        QARNC_LOG(LOG_ERR, "use compatibility.record.overwrite.qc %d:%d", *build, *critical);
    }
    return 0;
}

int XQCCheckVersionCompatible()
{
    int build = 0, smallfix = 0, minBuild = 0, minCritical = 0;
    if (XQCGetVersion(&build, &smallfix) != 0 || XQCGetCompatibleVersion(&minBuild, &minCritical) != 0) {
        return 1;
    }
    if (build < minBuild) {
        return 2;
    }
    if (build > minBuild) {
        return 0;
    }
    return smallfix < minCritical ? 2 : 0;
}

void XQCGuestShutdown()
{
    QARNC_LOG(LOG_ERR, "Start to shutdown guests before upgrading");
    if (!QARNCFileIsRegular(XQC_GUEST_TOOL)) {
        QARNC_LOG(LOG_ERR, "Failed to exec /var/packages/Hypervale/target/bin/velmxqcguest, file not exist");
        return;
    }
    if (QARNCExec(XQC_GUEST_TOOL, "-S", nullptr, nullptr, nullptr) < 0) {
        QARNC_LOG(LOG_ERR, "Failed to shutdown guests before upgrading");
    }
}

int XQCUpgradePrepare()
{
    QARNC_LOG(LOG_ERR, "XQC host upgrade preparing...");
    if (XQCIsIncompatibleUpgrading()) {
        QARNC_LOG(LOG_ERR, "Cluster is already under incompatible upgrading...");
        return 1;
    }
    int check = 0;
    switch (compatibility(&check)) {
    case Compatible:
        QARNC_LOG(LOG_ERR, "New version ORX is compatible with current cluster");
        XQCGuestShutdown();
        return 0;
    case CompatibilityError:
        QARNC_LOG(LOG_ERR, "Failed to check compatible version");
        return -1;
    case Incompatible:
        break;
    }
    QARNC_LOG(LOG_ERR, "New version ORX is INCOMPATIBLE");
    if (QARNCFileIsRegular(XQC_TOOL)) {
        int size = clusterSize();
        if (size == kSizeSingleHost) {
            QARNC_LOG(LOG_ERR, "New version ORX is incompatible but is in single host mode");
            XQCGuestShutdown();
            return 0;
        }
        if (size == kSizeUnknown) {
            QARNC_LOG(LOG_ERR, "Failed to check cluster size");
            return -1;
        }
        if (size == kOldPackage) {
            QARNC_LOG(LOG_ERR, "Old package version, skip check cluster size");
        } else {
            QARNC_LOG(LOG_ERR, "Cluster has %d member, need to do upgrade prepare", size);
        }
    }
    int rc;
    if (QARNCFileIsRegular(XQC_SYSTEM_PREPARE_TOOL)) {
        rc = QARNCExec(XQC_SYSTEM_PREPARE_TOOL, nullptr, nullptr, nullptr, nullptr);
    } else if (QARNCFileIsRegular(XQC_PACKAGE_PREPARE_TOOL)) {
        rc = QARNCExec(XQC_PACKAGE_PREPARE_TOOL, nullptr, nullptr, nullptr, nullptr);
    } else if (QARNCFileIsRegular(XQC_TOOL)) {
        rc = QARNCExec(XQC_TOOL, "--orx-upgrade-prepare", nullptr, nullptr, nullptr);
    } else {
        QARNC_LOG(LOG_ERR, "Failed to find upgrade prepare binary");
        QARNC_LOG(LOG_ERR, "XQC upgrade prepare failed");
        return 4;
    }
    if (rc < 0) {
        QARNC_LOG(LOG_ERR, "XQC upgrade prepare failed");
        return 4;
    }
    if (rc == 0) {
        QARNC_LOG(LOG_ERR, "XQC upgrade prepare success");
        return 0;
    }
    QARNC_LOG(LOG_ERR, "XQC upgrade prepare result[%d]", rc);
    return rc;
}

// A rollback tool that exits non-zero has not undone the preparation: that is
// a failure the post hook must report.
int XQCUpgradePrepareRollback()
{
    if (!QARNCFileIsRegular(XQC_TOOL)) {
        QARNC_LOG(LOG_ERR, "Failed to exec %s, file not exist", XQC_TOOL);
        return -1;
    }
    int rc = QARNCExec(XQC_TOOL, "--orx-upgrade-prepare-rollback", nullptr, nullptr, nullptr);
    if (rc < 0) {
        QARNC_LOG(LOG_ERR, "XQC upgrade prepare rollback failed");
        return -1;
    }
    QARNC_LOG(LOG_ERR, "XQC upgrade prepare rollback result[%d]", rc);
    return rc == 0 ? 0 : -1;
}

int XQCPreHardCheck()
{
    int result = 0;
    if (!preCheckCluster(kHardCheck, &result)) {
        return result;
    }
    int rc = QARNCExec(XQC_TOOL, "--is-all-vm-stop-in-cluster", nullptr, nullptr, nullptr);
    switch (rc) {
    case 0:
        return 0;
    case 1:
        QARNC_LOG(LOG_ERR, "Cluster is not health during precheck");
        return 1;
    case 2:
        QARNC_LOG(LOG_ERR, "Some vm are still running during precheck");
        return 2;
    case kOldPackage:
        QARNC_LOG(LOG_ERR, "Old package version, skip check all vm stop");
        return 0;
    default:
        QARNC_LOG(LOG_ERR, "Unknown error %d during precheck vm stop", rc);
        return -1;
    }
}

// A cluster whose members need a look is a warning.
int XQCPreSoftCheck()
{
    int result = 0;
    return preCheckCluster(kSoftCheck, &result) ? 1 : result;
}

int UPDTXQCExitCode(int prepareResult)
{
    switch (prepareResult) {
    case 0:
    case 1:
        return UpdaterExitSuccess;
    case 2:
        return UpdaterExitClusterRefused;
    case 3:
        return UpdaterExitClusterBusy;
    default:
        return UpdaterExitClusterFailed;
    }
}

int UPDTAnalyzeXQC()
{
    return UPDTXQCExitCode(XQCUpgradePrepare());
}

// On an HA pair the cluster is left to the pair's own hooks.
int UPDTXQCUpdateRunPrepare()
{
    if (XQCIsRunning() == 0 || HAIsRunning() != 0) {
        return 0;
    }
    return UPDTXQCExitCode(XQCUpgradePrepare());
}
