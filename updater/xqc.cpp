// The virtual machine cluster checks.  The cluster's own tools answer through
// their exit statuses; the installer decides from them whether the update may
// go ahead and lets the cluster prepare for a system that is incompatible with
// its other members.
#include "updt.h"
#include "ha.h"
#include "velm.h"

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

int clusterSize()
{
    return QARNCExec(XQC_TOOL, "--cluster-size", nullptr, nullptr, nullptr);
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
    if (build == nullptr || smallfix == nullptr) {
        syslog(LOG_ERR, "%s:%d error parameter", __FILE_NAME__, __LINE__);
        return -1;
    }
    char buildText[64] = "";
    char smallfixText[16] = "";
    if (QARNCFileGetKeyValue(UPDT_SYSTEM_VERSION_FILE, "buildnumber", buildText, sizeof(buildText), 0) < 0) {
        syslog(LOG_ERR, "%s:%d Get buildnumber fail[0x%04X %s:%d]", __FILE_NAME__, __LINE__, QARNC_ERR_ARGS);
        return -1;
    }
    if (QARNCFileGetKeyValue(UPDT_SYSTEM_VERSION_FILE, "smallfixnumber", smallfixText, sizeof(smallfixText), 0) < 0) {
        syslog(LOG_ERR, "%s:%d Get smallfixnumber fail[0x%04X %s:%d]", __FILE_NAME__, __LINE__, QARNC_ERR_ARGS);
        smallfixText[0] = '\0';
    }
    *build = decimal(buildText);
    *smallfix = decimal(smallfixText);
    return 0;
}

int XQCGetCompatibleVersion(int *build, int *critical)
{
    if (build == nullptr || critical == nullptr) {
        syslog(LOG_ERR, "%s:%d error parameter", __FILE_NAME__, __LINE__);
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
        syslog(LOG_ERR, "%s:%d use compatibility.record.overwrite.qc %d:%d", __FILE_NAME__, __LINE__, *build,
               *critical);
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
    syslog(LOG_ERR, "%s:%d Start to shutdown guests before upgrading", __FILE_NAME__, __LINE__);
    if (!QARNCFileIsRegular(XQC_GUEST_TOOL)) {
        syslog(LOG_ERR, "%s:%d Failed to exec /var/packages/Hypervale/target/bin/velmxqcguest, file not exist",
               __FILE_NAME__, __LINE__);
        return;
    }
    if (QARNCExec(XQC_GUEST_TOOL, "-S", nullptr, nullptr, nullptr) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to shutdown guests before upgrading", __FILE_NAME__, __LINE__);
    }
}

int XQCUpgradePrepare()
{
    syslog(LOG_ERR, "%s:%d XQC host upgrade preparing...", __FILE_NAME__, __LINE__);
    if (XQCIsIncompatibleUpgrading()) {
        syslog(LOG_ERR, "%s:%d Cluster is already under incompatible upgrading...", __FILE_NAME__, __LINE__);
        return 1;
    }
    int check = 0;
    switch (compatibility(&check)) {
    case Compatible:
        syslog(LOG_ERR, "%s:%d New version ORX is compatible with current cluster", __FILE_NAME__, __LINE__);
        XQCGuestShutdown();
        return 0;
    case CompatibilityError:
        syslog(LOG_ERR, "%s:%d Failed to check compatible version", __FILE_NAME__, __LINE__);
        return -1;
    case Incompatible:
        break;
    }
    syslog(LOG_ERR, "%s:%d New version ORX is INCOMPATIBLE", __FILE_NAME__, __LINE__);
    if (QARNCFileIsRegular(XQC_TOOL)) {
        int size = clusterSize();
        if (size == kSizeSingleHost) {
            syslog(LOG_ERR, "%s:%d New version ORX is incompatible but is in single host mode", __FILE_NAME__,
                   __LINE__);
            XQCGuestShutdown();
            return 0;
        }
        if (size == kSizeUnknown) {
            syslog(LOG_ERR, "%s:%d Failed to check cluster size", __FILE_NAME__, __LINE__);
            return -1;
        }
        if (size == kOldPackage) {
            syslog(LOG_ERR, "%s:%d Old package version, skip check cluster size", __FILE_NAME__, __LINE__);
        } else {
            syslog(LOG_ERR, "%s:%d Cluster has %d member, need to do upgrade prepare", __FILE_NAME__, __LINE__, size);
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
        syslog(LOG_ERR, "%s:%d Failed to find upgrade prepare binary", __FILE_NAME__, __LINE__);
        syslog(LOG_ERR, "%s:%d XQC upgrade prepare failed", __FILE_NAME__, __LINE__);
        return 4;
    }
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d XQC upgrade prepare failed", __FILE_NAME__, __LINE__);
        return 4;
    }
    if (rc == 0) {
        syslog(LOG_ERR, "%s:%d XQC upgrade prepare success", __FILE_NAME__, __LINE__);
        return 0;
    }
    syslog(LOG_ERR, "%s:%d XQC upgrade prepare result[%d]", __FILE_NAME__, __LINE__, rc);
    return rc;
}

// A rollback tool that exits non-zero has not undone the preparation: that is
// a failure the post hook must report.
int XQCUpgradePrepareRollback()
{
    if (!QARNCFileIsRegular(XQC_TOOL)) {
        syslog(LOG_ERR, "%s:%d Failed to exec %s, file not exist", __FILE_NAME__, __LINE__, XQC_TOOL);
        return -1;
    }
    int rc = QARNCExec(XQC_TOOL, "--orx-upgrade-prepare-rollback", nullptr, nullptr, nullptr);
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d XQC upgrade prepare rollback failed", __FILE_NAME__, __LINE__);
        return -1;
    }
    syslog(LOG_ERR, "%s:%d XQC upgrade prepare rollback result[%d]", __FILE_NAME__, __LINE__, rc);
    return rc == 0 ? 0 : -1;
}

int XQCPreHardCheck()
{
    syslog(LOG_ERR, "%s:%d XQC host upgrade pre-hardchecking...", __FILE_NAME__, __LINE__);
    if (XQCIsIncompatibleUpgrading()) {
        syslog(LOG_ERR, "%s:%d Cluster is already under incompatible upgrading during pre-hardcheck", __FILE_NAME__,
               __LINE__);
        return 0;
    }
    int check = 0;
    switch (compatibility(&check)) {
    case Compatible:
        return 0;
    case CompatibilityError:
        syslog(LOG_ERR, "%s:%d Failed to check compatible version [%d]", __FILE_NAME__, __LINE__, check);
        return -1;
    case Incompatible:
        break;
    }
    syslog(LOG_ERR, "%s:%d New version ORX is INCOMPATIBLE", __FILE_NAME__, __LINE__);
    if (!QARNCFileIsRegular(XQC_TOOL)) {
        return -1;
    }
    int size = clusterSize();
    if (size == kSizeSingleHost) {
        return 0;
    }
    if (size == kOldPackage) {
        syslog(LOG_ERR, "%s:%d Old package version, skip check cluster size", __FILE_NAME__, __LINE__);
        return 0;
    }
    if (size == kSizeUnknown) {
        syslog(LOG_ERR, "%s:%d Failed to check cluster size", __FILE_NAME__, __LINE__);
        return -1;
    }
    syslog(LOG_ERR, "%s:%d Cluster has %d member, need to check all vm stop", __FILE_NAME__, __LINE__, size);
    int rc = QARNCExec(XQC_TOOL, "--is-all-vm-stop-in-cluster", nullptr, nullptr, nullptr);
    switch (rc) {
    case 0:
        return 0;
    case 1:
        syslog(LOG_ERR, "%s:%d Cluster is not health during precheck", __FILE_NAME__, __LINE__);
        return 1;
    case 2:
        syslog(LOG_ERR, "%s:%d Some vm are still running during precheck", __FILE_NAME__, __LINE__);
        return 2;
    case kOldPackage:
        syslog(LOG_ERR, "%s:%d Old package version, skip check all vm stop", __FILE_NAME__, __LINE__);
        return 0;
    default:
        syslog(LOG_ERR, "%s:%d Unknown error %d during precheck vm stop", __FILE_NAME__, __LINE__, rc);
        return -1;
    }
}

int XQCPreSoftCheck()
{
    syslog(LOG_ERR, "%s:%d XQC host upgrade pre-softchecking...", __FILE_NAME__, __LINE__);
    if (XQCIsIncompatibleUpgrading()) {
        syslog(LOG_ERR, "%s:%d Cluster is already under incompatible upgrading during pre-softcheck", __FILE_NAME__,
               __LINE__);
        return 0;
    }
    int check = 0;
    switch (compatibility(&check)) {
    case Compatible:
        return 0;
    case CompatibilityError:
        syslog(LOG_ERR, "%s:%d Failed to check compatible version [%d]", __FILE_NAME__, __LINE__, check);
        return -1;
    case Incompatible:
        break;
    }
    if (!QARNCFileIsRegular(XQC_TOOL)) {
        return -1;
    }
    int size = clusterSize();
    if (size == kSizeSingleHost) {
        return 0;
    }
    if (size == kOldPackage) {
        syslog(LOG_ERR, "%s:%d Old package version, skip softcheck cluster size", __FILE_NAME__, __LINE__);
        return -1;
    }
    if (size == kSizeUnknown) {
        syslog(LOG_ERR, "%s:%d Failed to softcheck cluster size", __FILE_NAME__, __LINE__);
        return 1;
    }
    syslog(LOG_ERR, "%s:%d Cluster has %d member, need to softcheck", __FILE_NAME__, __LINE__, size);
    return 1;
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
