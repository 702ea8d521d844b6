// The pre-check of -p, which tells the user interface whether the update
// may go ahead and why not: the patch's strings, the reason file and the
// hard checks, which end with the warnings (updater_warnings.cpp).  The
// log lines and error records name "updater_util.cpp", as the appliance's
// log readers know them.
#include "ebox/ebox_handle.h"
#include "ebox/ebox_host_info.h"
#include "fs.h"
#include "ha.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_file.h"
#include "qarnc_key_value.h"
#include "qarnc_list.h"
#include "qarnc_proc.h"
#include "qarnc_section.h"
#include "qarnc_string.h"
#include "servicecfg.h"
#include "updt_analyze.h"
#include "updt_precheck.h"
#include "updt_settings.h"
#include "updt_wait.h"
#include "updt_warnings.h"
#include "updt_xqc.h"
#include "volume.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

PrecheckReasonFile gPrecheckReasonFile = {UPDT_PRECHECK_REASON_FILE, 0};

namespace {

// A volume with this much free space or less cannot take the iSCSI LUN
// conversion that the new system runs at its first start.
constexpr uint64_t kIscsiLowSpaceBytes = 104857600;
// Systems up to this build must first reach an intermediate release.
constexpr int kIntermediateReleaseBuild = 7320;
// Up to this build, HA does not run together with the directory server.
constexpr int kLdapWithHaBuild = 15016;
// Video package builds up to this one stop working on the new system.
constexpr long kReelhubLastOldBuild = 1554;

constexpr int kClusterTextSize = 8192;
constexpr int kDorxTextSize = 1024;
constexpr int kFormattedReasonSize = 8192;
constexpr int kReasonSize = 512;
constexpr int kReelhubReasonSize = 1024;

constexpr const char kPkgTool[] = "/usr/velm/bin/velmpkg";
constexpr const char kScaleOutPkg[] = "Zettacove";
constexpr const char kDorxTool[] = "/var/packages/Docker/target/tool/dorxctl";
constexpr const char kReelhubInfo[] = "/var/packages/Reelhub/INFO";
constexpr const char kLunConfigs[][32] = {"@iSCSITrg/iscsi_lun.conf", "@iSCSI/LUN/iscsi_lun.conf"};

constexpr int kRefused = UpdaterExitPrecheckFailed;

// The text goes into the path as one directory name only.
bool languageIsSafe(const char *language)
{
    return language[0] != '\0' && strchr(language, '/') == nullptr && strstr(language, "..") == nullptr;
}

// Appends up to len bytes of s at out[*used], keeping room for the terminator.
void appendCut(char *out, size_t size, size_t *used, const char *s, size_t len)
{
    size_t room = size - 1 - *used;
    size_t n = len < room ? len : room;
    memcpy(out + *used, s, n);
    *used += n;
    out[*used] = '\0';
}

// out = the pieces one after the other, cut to size bytes as the reason's
// buffer holds.
void joinCut(char *out, size_t size, std::initializer_list<const char *> pieces)
{
    size_t used = 0;
    out[0] = '\0';
    for (const char *piece : pieces) {
        appendCut(out, size, &used, piece, strlen(piece));
    }
}

// The reason file afresh as this run's own, empty file (it reads as holding
// no key, as a missing one does): root's old file is deleted, and what
// another user put at the name (a file with his own answer, a link, a
// directory) is moved aside, so the name never stays free for him.
bool reasonFileAfresh(const char *path)
{
    return QARNCFileClaimForRoot(path, S_IFREG, ClaimFresh) > 0;
}

// The common end of a hard refusal: the user may not go on, and why.
int refuse(const char *reason)
{
    UPDTPrecheckReasonSet(&gPrecheckReasonFile, "can_continue", "no");
    UPDTPrecheckReasonSet(&gPrecheckReasonFile, "reason", reason);
    return kRefused;
}

// A refusal whose reason is the text of its key in the patch's strings.
struct Refusal {
    const char *key;
    const char *why;                          // the log line behind it (none: the caller logs)
    int textSize = UPDT_PRECHECK_TEXT_SIZE;   // the text's buffer: a longer text reads as missing
    int reasonSize = kReasonSize;             // the reason is cut to it
    const char *tail = "";                    // put behind the text
    int count = 0;                            // or: the text's conversions, filled with a and b
    const char *a = nullptr;
    const char *b = nullptr;
};

int refuseWith(const PrecheckTextsFile &texts, const Refusal &r)
{
    QARNC_LOG_SITE("updater_util.cpp");
    char text[kClusterTextSize];
    char reason[kFormattedReasonSize];
    UPDTPrecheckTextGet(&texts, r.key, text, r.textSize);
    if (r.count > 0) {
        UPDTPrecheckFormatText(reason, static_cast<size_t>(r.reasonSize), text, r.key, r.count, r.a, r.b);
    } else {
        joinCut(reason, static_cast<size_t>(r.reasonSize), {text, r.tail});
    }
    refuse(reason);
    if (r.why != nullptr) {
        QARNC_LOG(LOG_ERR, "%s", r.why);
    }
    return kRefused;
}

// The running system's information; false when it cannot be read, logged
// with the line of the check that then fails.
bool systemInfoGet(SystemInfo &sys, const char *failure)
{
    QARNC_LOG_SITE("updater_util.cpp");
    int code = 0;
    if (UPDTGetSystemInfo("/", &sys, &code) == 0) {
        return true;
    }
    QARNC_LOG(LOG_ERR, "Failed to get system info, errorNum = %d", code);
    QARNC_LOG(LOG_ERR, "%s", failure);
    return false;
}

// Each check: 0 passes, otherwise the exit status of the run.

int checkSystemVersion(const PrecheckTextsFile &texts)
{
    QARNC_LOG_SITE("updater_util.cpp");
    SystemInfo sys;
    if (!systemInfoGet(sys, "Failed to parse version to update")) {
        return kRefused;
    }
    char reason[kFormattedReasonSize] = "";
    if (sys.buildnumber <= kIntermediateReleaseBuild) {
        QARNC_LOG(LOG_ERR, "orgORXVersion=%d", sys.version);
        char text[UPDT_PRECHECK_TEXT_SIZE];
        UPDTPrecheckTextGet(&texts, "not_enough_version", text, sizeof(text));
        const char *release = sys.version <= 200   ? "2.1"
                              : sys.version <= 402 ? "4.3"
                              : sys.version <= 499 ? "5.0"
                              : sys.buildnumber > 5564 ? "6.0-7321"
                                                       : "5.2-5565";
        char releaseText[128];
        snprintf(releaseText, sizeof(releaseText), "%s %s", sys.osName, release);
        UPDTPrecheckFormatText(reason, sizeof(reason), text, "not_enough_version", 1, releaseText, nullptr);
        // Written even when the text is missing: the empty reason then lets
        // the later checks decide.
        UPDTPrecheckReasonSet(&gPrecheckReasonFile, "can_continue", "no");
        UPDTPrecheckReasonSet(&gPrecheckReasonFile, "reason", reason);
    }
    if (reason[0] != '\0') {
        QARNC_LOG(LOG_ERR, "Version not enough");
        return kRefused;
    }
    return 0;
}

// 1 when the LUN configuration under the mount path is a regular file with a
// section, 0 when not, -1 when no list could be had.
int lunConfigHasSection(const char *mountPath, const char *relPath)
{
    QARNC_LOG_SITE("updater_util.cpp");
    char path[1024];
    if (snprintf(path, sizeof(path), "%s/%s", mountPath, relPath) >= static_cast<int>(sizeof(path)) ||
        !QARNCFileIsRegular(path)) {
        return 0;
    }
    SzList *sections = QARNCSzListAlloc(1024);
    if (sections == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to allocate memory for list." QARNC_ERR_FMT, QARNC_ERR_ARGS);
        return -1;
    }
    int count = QARNCFileEnumSection(path, &sections);
    QARNCSzListFree(sections);
    return count > 0 ? 1 : 0;
}

int checkIscsiLunSpace(const PrecheckTextsFile &texts)
{
    QARNC_LOG_SITE("updater_util.cpp");
    VolumeInfo *volumes = VELMVolumeMountVolAllEnum(0, VolumeLocationInternal | VolumeLocationEUnit, 0);
    int result = 0;
    for (VolumeInfo *v = volumes; v != nullptr && result == 0; v = v->next) {
        if (VELMFSGetFSAvailSize(v->mountPoint) > kIscsiLowSpaceBytes) {
            continue;
        }
        int found = 0;
        for (const char *config : kLunConfigs) {
            found = lunConfigHasSection(v->mountPoint, config);
            if (found != 0) {
                break;
            }
        }
        if (found == 0) {
            continue;
        }
        if (found > 0) {
            QARNC_LOG(LOG_ERR, "Out of free space for iSCSI LUN updater. root path: %s", v->mountPoint);
            char tail[40];
            snprintf(tail, sizeof(tail), "<br>[%.31s]", v->mountPoint);
            refuseWith(texts, {.key = "full_volume_desc", .why = nullptr, .tail = tail});
        }
        QARNC_LOG(LOG_ERR, "Failed to pass free volume space hard check for iSCSI LUN updater.");
        result = kRefused;
    }
    VELMVolumeInfoListFree(volumes);
    return result;
}

int checkLdapWithHa(const PrecheckTextsFile &texts)
{
    if (HAIsRunning() == 0) {
        return 0;
    }
    SystemInfo sys;
    if (!systemInfoGet(sys, "Failed to check ldap server enable state.")) {
        return kRefused;
    }
    if (sys.buildnumber > kLdapWithHaBuild || VELMServiceIsEnabled("ldap-server") != 1) {
        return 0;
    }
    return refuseWith(texts, {.key = "ldap_with_duo_desc",
                              .why = "Failed to check ldap server enable state.",
                              .tail = "<br>"});
}

int checkHaConflictPackages(const PrecheckTextsFile &texts)
{
    if (HAIsRunning() == 0) {
        return 0;
    }
    // The installed package that does not run beside HA.
    char conflicts[kReasonSize] = "";
    if (QARNCExec(kPkgTool, "version", kScaleOutPkg, nullptr, nullptr) == 0) {
        size_t used = 0;
        appendCut(conflicts, sizeof(conflicts), &used, kScaleOutPkg, strlen(kScaleOutPkg));
    }
    if (conflicts[0] == '\0') {
        return 0;
    }
    return refuseWith(texts, {.key = "not_supported_pkg_for_duo",
                              .why = "Failed to check if any conflict pkg exists.",
                              .count = 1,
                              .a = conflicts});
}

int checkDisasterRecovery(const PrecheckTextsFile &texts)
{
    // The skip marker switches a refusal off, so only root's own counts.
    if (QARNCConfSystemdrRunning() != 1 || QARNCFileIsTrustedMarker(UPDT_PRECHECK_SKIP_DR_MARKER)) {
        return 0;
    }
    return refuseWith(texts, {.key = "block_new_orx_dr_desc",
                              .why = "Failed to upgrade due to some reason in Q5DR.",
                              .tail = "<br>"});
}

int checkVirtualInstances(const PrecheckTextsFile &texts)
{
    if (!QARNCFileIsRegular(kDorxTool) || QARNCExec(kDorxTool, "--check-dorx-exist", nullptr, nullptr, nullptr) != 0) {
        return 0;
    }
    return refuseWith(texts, {.key = "ORX7_not_support_dorx",
                              .why = "Failed to upgrade because DORX exists.",
                              .textSize = kDorxTextSize,
                              .reasonSize = kDorxTextSize});
}

int checkVideoPackage(const PrecheckTextsFile &texts)
{
    QARNC_LOG_SITE("updater_util.cpp");
    if (access(kReelhubInfo, F_OK) != 0) {
        QARNC_LOG(LOG_ERR, "Reelhub INFO access failed");
        return 0;
    }
    char version[32] = "";
    bool tooOld = false;
    bool parsed = false;
    SzList *tokens = nullptr;
    if (QARNCFileGetKeyValue(kReelhubInfo, "version", version, sizeof(version), 0) < 0) {
        QARNC_LOG(LOG_ERR, "Failed to get Reelhub's version" QARNC_ERR_FMT, QARNC_ERR_ARGS);
    } else if ((tokens = QARNCSzListAlloc(512)) == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to allocate memory" QARNC_ERR_FMT, QARNC_ERR_ARGS);
    } else {
        int count = QARNCStrTok(version, "-", &tokens);
        if (count < 0) {
            QARNC_LOG(LOG_ERR, "Failed to get Reelhub token from %s." QARNC_ERR_FMT, version, QARNC_ERR_ARGS);
        } else if (count == 0) {
            QARNC_LOG(LOG_ERR, "Failed to get Reelhub version from %s", version);
        } else {
            // The build follows the first "-"; without one the package is too old.
            const char *build = count >= 2 ? QARNCSzListGet(tokens, 1) : nullptr;
            tooOld = build == nullptr || strtol(build, nullptr, 10) <= kReelhubLastOldBuild;
            parsed = true;
        }
    }
    QARNCSzListFree(tokens);
    if (!parsed) {
        QARNC_LOG(LOG_ERR, "Failed to parse version to update");
        return kRefused;
    }
    if (!tooOld) {
        return 0;
    }
    SystemInfo sys;
    int code = 0;
    const char *osName = "";
    if (UPDTGetSystemInfo("/", &sys, &code) != 0) {
        QARNC_LOG(LOG_ERR, "Failed to get system info, errorNum = %d. ", code);
    } else {
        osName = sys.osName;
    }
    return refuseWith(texts, {.key = "update_to_new_reelhub",
                              .why = "Version not enough: Reelhub",
                              .reasonSize = kReelhubReasonSize,
                              .count = 2,
                              .a = osName,
                              .b = osName});
}

// The cluster refuses while it is unhealthy or machines still run; an
// error of the check itself lets the update go on.
int checkVirtualMachineCluster(const PrecheckTextsFile &texts)
{
    QARNC_LOG_SITE("updater_util.cpp");
    if (XQCIsRunning() != 1) {
        return 0;
    }
    int rc = XQCPreHardCheck();
    if (rc == 0) {
        return 0;
    }
    if (rc < 0 || rc > 2) {
        QARNC_LOG(LOG_ERR, "Unknown error %d when precheck", rc);
        return 0;
    }
    refuseWith(texts, {.key = "qmv_incompatible_upgrade_suggest",
                       .why = nullptr,
                       .textSize = kClusterTextSize,
                       .reasonSize = kClusterTextSize});
    QARNC_LOG(LOG_ERR, "qmv related check fail %d.", rc);
    return kRefused;
}

// Each expansion unit's model must be one that the new system accepts (a
// root node of the model device tree); an unreadable list or model passes.
int checkExpansionUnits(const PrecheckTextsFile &texts)
{
    QARNC_LOG_SITE("updater_util.cpp");
    EBoxHostInfo *list = nullptr;
    if (VELMEBoxHostInfoEnum(&list) < 0) {
        QARNC_LOG(LOG_ERR, "failed to enum EBox info");
        return 0;
    }
    int rc = 0;
    for (EBoxHostInfo *unit = list; unit != nullptr; unit = unit->next) {
        char unique[32];
        if (!VELMEBoxHostInfoDeviceUniqueGet(&unit->unit, unique, sizeof(unique))) {
            QARNC_LOG(LOG_ERR, "failed to get EBox Name");
            continue;
        }
        if (VELMEBoxIsCompatible(unique) < 0) {
            rc = refuseWith(texts, {.key = "incompatible_eunit",
                                    .why = "Failed to upgrade because of incompatible Eunit.",
                                    .reasonSize = kFormattedReasonSize,
                                    .count = 1,
                                    .a = unique});
            break;
        }
    }
    VELMEBoxHostInfoFree(list);
    return rc;
}

}  // namespace

int UPDTPrecheckTextsPath(int updateDir, const char *programDir, const char *language, PrecheckTextsFile *texts)
{
    QARNC_LOG_SITE("updater_util.cpp");
    if (programDir == nullptr || language == nullptr || texts == nullptr) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    texts->updateDir = updateDir;
    int len = snprintf(texts->path, sizeof(texts->path), "%s/texts/%s/strings", programDir, language);
    int nameLen = snprintf(texts->name, sizeof(texts->name), "texts/%s/strings", language);
    if (len < 0 || len >= static_cast<int>(sizeof(texts->path)) || nameLen < 0 ||
        nameLen >= static_cast<int>(sizeof(texts->name)) || !languageIsSafe(language)) {
        QARNC_ERR(VelmErrBadParameter);
        return -1;
    }
    return 0;
}

int UPDTPrecheckTextGet(const PrecheckTextsFile *texts, const char *key, char *buf, int size)
{
    QARNC_LOG_SITE("updater_util.cpp");
    if (buf == nullptr || size <= 0) {
        return 0;
    }
    buf[0] = '\0';
    int rc = texts != nullptr ? QARNCFileGetKeyValueAt(texts->updateDir, texts->name, key, buf, size, 0) : -1;
    if (rc <= 0 || buf[0] == '\0') {
        if (rc > 0) {
            QARNC_ERR(VelmErrKeyNotFound);
        }
        buf[0] = '\0';
        QARNC_LOG(LOG_ERR, "Failed to find key" QARNC_ERR_FMT, QARNC_ERR_ARGS);
        return 0;
    }
    return static_cast<int>(strlen(buf));
}

int UPDTPrecheckFormatText(char *out, size_t size, const char *text, const char *key, int count, const char *a,
                           const char *b)
{
    QARNC_LOG_SITE("updater_util.cpp");
    if (out == nullptr || size == 0) {
        return 0;
    }
    out[0] = '\0';
    if (text == nullptr) {
        return 0;
    }
    // The texts come with the patch: only the conversions this check fills
    // are honoured, and they are filled here rather than by printf.
    int strings = 0;
    bool usable = count >= 1 && count <= 2;
    for (const char *p = text; usable && *p != '\0'; ++p) {
        if (*p != '%') {
            continue;
        }
        if (p[1] == 's') {
            ++strings;
        } else if (p[1] != '%') {
            usable = false;
        }
        ++p;
    }
    if (!usable || strings != count) {
        snprintf(out, size, "%s", text);
        if (text[0] != '\0') {
            QARNC_LOG(LOG_ERR, "Text %s is no format for %d string(s); placed as it stands", key != nullptr ? key : "",
                      count);
        }
        return 0;
    }
    const char *args[2] = {a != nullptr ? a : "", b != nullptr ? b : ""};
    size_t used = 0;
    int next = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p != '%') {
            const char *end = strchr(p, '%');
            size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
            appendCut(out, size, &used, p, len);
            p += len - 1;
            continue;
        }
        ++p;
        if (*p == '%') {
            appendCut(out, size, &used, "%", 1);
        } else {
            // strings == count <= 2 above: next stays within args.
            const char *s = args[next++];  // NOLINT(clang-analyzer-core.uninitialized.Assign)
            appendCut(out, size, &used, s, strlen(s));
        }
    }
    return 1;
}

int UPDTPrecheckReasonReset(PrecheckReasonFile *reason)
{
    QARNC_LOG_SITE("updater_util.cpp");
    if (reason == nullptr || reason->path == nullptr) {
        return -1;
    }
    reason->created = reasonFileAfresh(reason->path) ? 1 : 0;
    if (reason->created) {
        return 0;
    }
    QARNC_LOG(LOG_ERR, "Failed to remove %s, err=%m", reason->path);
    return -1;
}

int UPDTPrecheckReasonSet(PrecheckReasonFile *reason, const char *key, const char *value)
{
    QARNC_LOG_SITE("updater_util.cpp");
    bool ok = reason != nullptr && reason->path != nullptr;
    if (!ok) {
        QARNC_ERR(VelmErrBadParameter);
    } else if (!reason->created) {
        // The key writer would read an existing file (or a link's target)
        // and carry its content over: the first key goes into a file of our own.
        ok = reasonFileAfresh(reason->path);
        reason->created = ok ? 1 : 0;
    }
    if (ok && QARNCFileSetKeyValue(reason->path, key, value, nullptr) < 0) {
        ok = false;
    }
    if (!ok) {
        QARNC_LOG(LOG_ERR, "Failed to set key value" QARNC_ERR_FMT, QARNC_ERR_ARGS);
        return -1;
    }
    return 1;
}

int UPDTPrecheck(const UpdaterPlaces &places)
{
    QARNC_LOG_SITE("updater_util.cpp");
    // The passive node of an HA pair is updated by its peer.
    if (HAIsRunning() != 0 && HAIsRoleActive() == 0) {
        return UpdaterExitSuccess;
    }
    // The older answer goes first, and the name is held by this run's own
    // empty file on every way out: a free name could take another user's.
    UPDTPrecheckReasonReset(&gPrecheckReasonFile);
    UPDTTestPoint("precheck");
    // The texts sit beside the program in the unpacked patch, the update
    // directory that the start-up opened.
    char *program = strdup(gUpdaterSettings.programPath);
    if (program == nullptr) {
        QARNC_LOG(LOG_ERR, "Failed to strdup, err=%m");
        return kRefused;
    }
    PrecheckTextsFile texts{};
    int pathRc = UPDTPrecheckTextsPath(places.updateDir.get(), dirname(program), gUpdaterSettings.language, &texts);
    free(program);
    if (pathRc != 0 || !QARNCFd(QARNCFileOpenAt(texts.updateDir, texts.name, O_RDONLY, S_IFREG))) {
        QARNC_LOG(LOG_ERR, "Failed to get strings! %s[0x%04X %s:%d]", texts.path, QARNC_ERR_ARGS);
        return kRefused;
    }

    int rc = checkVirtualMachineCluster(texts);
    if (rc != 0) {
        return rc;
    }
    rc = checkSystemVersion(texts);
    if (rc != 0) {
        return rc;
    }
    int (*const checks[])(const PrecheckTextsFile &) = {
        checkExpansionUnits,   checkIscsiLunSpace,    checkLdapWithHa,   checkHaConflictPackages,
        checkDisasterRecovery, checkVirtualInstances, checkVideoPackage,
    };
    for (auto check : checks) {
        rc = check(texts);
        if (rc != 0) {
            return rc;
        }
    }
    char reason[UPDT_SOFT_CHECK_REASON_SIZE] = "";
    rc = UPDTSoftCheck(&texts, reason);
    if (rc < 0) {
        QARNC_LOG(LOG_ERR, "soft check failed");
        return kRefused;
    }
    if (rc > 0) {
        QARNC_LOG(LOG_ERR, "Inform user or block update flow");
        return kRefused;
    }
    return UpdaterExitSuccess;
}
