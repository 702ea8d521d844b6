// The program's entry: start-up, the options, and the choice of the one mode
// that the invocation runs to its end.
#include "boot/boot.h"
#include "disk/disk_sys_device_path.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"
#include "qarnc_string.h"
#include "updater_settings_internal.h"
#include "updt_analyze.h"
#include "updt_boot.h"
#include "updt_factory.h"
#include "updt_lock.h"
#include "updt_report.h"
#include "updt_settings.h"
#include "updt_stop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <climits>
#include <libgen.h>
#include <getopt.h>
#include <syslog.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char kOptions[] = "hgxspv:ir:d:a:f:b:k:l:";
constexpr const char kNetInstallMarker[] = "/initrd";
constexpr const char kDisableNcqScript[] = "/usr/velm/etc/rc.d/J30DisableNCQ.sh";

template <size_t N>
void copyText(char (&dst)[N], const char *src)
{
    snprintf(dst, N, "%s", src);
}

// A path that does not fit its field is refused: cut, it would name another
// directory (a parent, or a sibling that shares the beginning).
template <size_t N>
bool fitText(char (&dst)[N], const char *src)
{
    if (strlen(src) >= N) {
        return false;
    }
    copyText(dst, src);
    return true;
}

// A volume must be there already: an existing directory named by an
// absolute path without control characters.  Anything else would let the
// run make a directory of that name and stage the system on the root
// filesystem (or nowhere the next boot looks).
template <size_t N>
bool fitVolume(char (&dst)[N], const char *src)
{
    if (src[0] != '/') {
        return false;
    }
    for (const char *p = src; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    struct stat st;
    return stat(src, &st) == 0 && S_ISDIR(st.st_mode) && fitText(dst, src);
}

int badOption(int opt)
{
    QARNC_LOG(LOG_ERR, "updater: invalid option [%c]", opt);
    UPDTProgressSet('A', -21);
    return UpdaterExitBadUsage;
}

void printHelp()
{
    QARNCBannerPrint();
    static const char *const lines[] = {
        "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]",
        " -g: for group update",
        " -v: specify an avaible volume for upgrade task.",
        " -x: decompress hda1.tgz to VelmUpgrade.tar, default to mv hda1.tgz to VelmUpgrade.tar.gz",
        " -d: specify an upd@ter path and check version of system on disk.",
        " -a: check the recover patch is available or not.",
        " -k: execute pre/post hook",
        " -f: update factory partition.",
        " -b: update bios.",
    };
    for (const char *line : lines) {
        printf("%s\n", line);
    }
    fflush(stdout);  // NOLINT(cert-err33-c) the usage text on the console
}

void disableNcqOnNetInstall()
{
    if (access(kDisableNcqScript, F_OK) != 0) {
        return;
    }
    int status = system(kDisableNcqScript);
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        QARNC_LOG(LOG_ERR, "Disable NCQ done");
    }
}

}  // namespace

int UPDTRecoveryPatchCheck()
{
    char dir[1024];
    snprintf(dir, sizeof(dir), "%s%s", gUpdaterSettings.rootPath, "/.velm/patch");
    if (VELMBootVerifyPatch(dir) == 0) {
        return UpdaterExitSuccess;
    }
    QARNC_LOG(LOG_ERR, "fail to verify recover patch at %s", dir);
    return UpdaterExitBadUsage;
}

int UPDTDiskVersionCheck()
{
    char device[32] = "";
    VELMDiskSysDevicePathGet(device, sizeof(device));
    int result = 0;
    if (UPDTMountRootPartition(device) != 0) {
        QARNC_LOG(LOG_ERR, "fail to mount root partition at %s", UPDT_ROOT_MOUNT);
        result = UpdaterExitMountRootFailed;
    } else {
        SystemInfo sys;
        PatchInfo patch;
        int code = 0;
        // A disk without a readable system passes: there is nothing to downgrade.
        if (UPDTGetSystemInfo(UPDT_ROOT_MOUNT, &sys, &code) == 0) {
            if (UPDTGetPatchInfo(gUpdaterSettings.volumePath, &patch, &code) != 0 ||
                UPDTCheckVersion(&sys, &patch, 1, 1, &code) != 0) {
                result = code;
            }
        }
    }
    UPDTUmount(UPDT_ROOT_MOUNT);
    return result;
}

// The update directory opened: its descriptor, identity and path (an
// absolute one resolved once, here; at most 255 characters: a longer one
// would be cut to another), or the reason in its openErrno.
void openUpdateDir(const char *path, bool absolute, UpdaterPlaces &places)
{
    UpdaterSettings &s = UPDTSettingsOfStartUp();
    char resolved[PATH_MAX];
    if (absolute && realpath(path, resolved) == nullptr) {
        places.updateDir.openErrno = errno;
        return;
    }
    const char *name = absolute ? resolved : path;
    if (strlen(name) >= sizeof(s.updateDir)) {
        places.updateDir.openErrno = ENAMETOOLONG;
        return;
    }
    if (UPDTUpdateDirOpen(name, places.updateDir)) {
        copyText(s.updateDir, name);
    }
}

// -f and -b act at once in the directory that follows them as the second
// word of the command line.
static int enterModeDirectory(const UpdaterPlaces &places)
{
    if (places.updateDir && fchdir(places.updateDir.get()) == 0) {
        return 0;
    }
    errno = places.updateDir ? errno : places.updateDir.openErrno;
    QARNC_LOG(LOG_ERR, "fail to chdir, errno = %d, %s", errno, strerror(errno));
    return UpdaterExitChdirFailed;
}

namespace {

// What the command line asks for.  Reading it changes nothing outside the
// settings: the invocation first knows whether it is an update, which must
// hold the run lock before it writes anything.
enum class Mode {
    Update,
    Help,
    Factory,
    Bios,
    BadOption,   // "invalid option [%c]"
    BadHook,     // -k with another word than pre or post
    DiskCheck,
    RecoveryCheck,
    Precheck,
    HookPre,
    HookPost,
};

struct Invocation {
    Mode mode = Mode::Update;
    int option = 0;   // the option letter of a BadOption
};

Invocation readOptions(int argc, char *argv[])
{
    UpdaterSettings &s = UPDTSettingsOfStartUp();
    Invocation inv;
    auto refuse = [&inv](int opt) {
        inv.mode = Mode::BadOption;
        inv.option = opt;
        return inv;
    };
    bool recoveryCheck = false, diskCheck = false, precheck = false, hookPre = false, hookPost = false;
    optind = 1;
    int opt;
    while ((opt = getopt(argc, argv, kOptions)) != -1) {
        switch (opt) {
        case 'h':
            inv.mode = Mode::Help;
            return inv;
        case 'g':
            s.groupUpdate = 1;
            if (s.supportEmmcBoot) {
                copyText(s.volumePath, "/tmp");
            }
            break;
        case 'x':
            s.decompress = 1;
            break;
        case 's':
            s.finalLetterS = 1;
            break;
        case 'p':
            copyText(s.programPath, argv[0]);
            precheck = true;
            break;
        case 'v':
            if (!fitVolume(s.volumePath, optarg)) {
                return refuse(opt);
            }
            break;
        case 'i':
            s.forceMigrationBackup = 1;
            break;
        case 'r':
            s.smallUpdate = 1;
            if (!fitVolume(s.volumePath, optarg)) {
                return refuse(opt);
            }
            break;
        case 'd':
            if (!fitText(s.volumePath, optarg)) {
                return refuse(opt);
            }
            diskCheck = true;
            break;
        case 'a':
            if (!fitText(s.rootPath, optarg)) {
                return refuse(opt);
            }
            recoveryCheck = true;
            break;
        case 'f':
            inv.mode = Mode::Factory;
            return inv;
        case 'b':
            inv.mode = Mode::Bios;
            return inv;
        case 'k':
            if (strcmp(optarg, "pre") == 0) {
                hookPre = true;
            } else if (strcmp(optarg, "post") == 0) {
                hookPost = true;
            } else {
                inv.mode = Mode::BadHook;
                return inv;
            }
            break;
        case 'l':
            if (optarg[0] != '\0') {
                copyText(s.language, optarg);
            }
            break;
        default:
            return refuse(opt);
        }
    }

    s.netInstall = access(kNetInstallMarker, F_OK) != 0;
    if (s.netInstall) {
        inv.mode = diskCheck ? Mode::DiskCheck : recoveryCheck ? Mode::RecoveryCheck : Mode::Update;
    } else if (diskCheck) {
        inv.mode = Mode::DiskCheck;
    } else if (recoveryCheck) {
        inv.mode = Mode::RecoveryCheck;
    } else if (precheck) {
        inv.mode = Mode::Precheck;
    } else if (hookPre) {
        inv.mode = Mode::HookPre;
    } else if (hookPost) {
        inv.mode = Mode::HookPost;
    }
    return inv;
}

// Where the invocation works, once its options are read: the volume that
// the update run stages on is recorded now, and the update directory is the
// one of the mode (the program's own directory, or the volume's "upd@te"
// when the program was named without one; the directory given to -f and -b;
// the pre-check's program directory).
UpdaterPlaces workOutPlaces(const Invocation &inv, int argc, char *argv[])
{
    UpdaterSettings &s = UPDTSettingsOfStartUp();
    UpdaterPlaces places;
    switch (inv.mode) {
    case Mode::Update: {
        (void)UPDTVolumeOpen(s.volumePath, places.volume);   // a volume that cannot be opened fails its steps
        const char *program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
        char dir[PATH_MAX];
        const char *slash = strrchr(program, '/');
        if (strlen(program) >= sizeof(dir)) {
            places.updateDir.openErrno = ENAMETOOLONG;
            break;
        }
        if (slash == program) {
            copyText(dir, "/");   // a program at the top
        } else if (slash != nullptr) {
            snprintf(dir, sizeof(dir), "%.*s", static_cast<int>(slash - program), program);
        } else {
            snprintf(dir, sizeof(dir), "%s/upd@te", s.volumePath);
        }
        openUpdateDir(dir, true, places);
        break;
    }
    case Mode::Factory:
    case Mode::Bios:
        if (argc < 3) {
            places.updateDir.openErrno = ENOENT;
        } else {
            openUpdateDir(argv[2], false, places);
        }
        break;
    case Mode::Precheck: {
        char program[sizeof(s.programPath)];
        memcpy(program, s.programPath, sizeof(program));
        program[sizeof(program) - 1] = '\0';
        openUpdateDir(dirname(program), true, places);
        break;
    }
    default:
        break;
    }
    return places;
}

// The invocations that write the update's report files or the boot disk:
// the hook tables too, whose rows mount boot partition 2 and tell the HA
// peer and the virtual machine cluster that an update comes.
bool holdsRunLock(Mode mode)
{
    switch (mode) {
    case Mode::Update:
    case Mode::Factory:
    case Mode::Bios:
    case Mode::BadOption:
    case Mode::BadHook:
    case Mode::HookPre:
    case Mode::HookPost:
        return true;
    default:
        return false;
    }
}

// The invocations that look for a stop at their step boundaries.  The hook
// runner has none: a signal ends it as it always has (a row's child that
// is still at work keeps the lock until it ends).
bool stopsAtBoundaries(Mode mode)
{
    return mode != Mode::HookPre && mode != Mode::HookPost;
}

}  // namespace

void UPDTDeadRunLeftoversClear()
{
    if (VELMBootClearDeadHolderMounts() != 0) {
        QARNC_LOG(LOG_ERR, "what a dead run left mounted on %s or %s stays", VELM_BOOT_MOUNT_POINT,
                  VELM_ESP_MOUNT_POINT);
    }
    UPDTBiosStepLeftoversClear();
}

int UPDTMain(int argc, char *argv[])
{
    UpdaterSettings &s = UPDTSettingsOfStartUp();
    s = UpdaterSettings{};

    // The one system switch read before the options.
    s.supportEmmcBoot = QARNCConfKeyIsYes("support_emmc_boot");
    copyText(s.volumePath, "/volume1");
    copyText(s.language, "enu");
    Invocation inv = readOptions(argc, argv);
    UpdaterPlaces places = workOutPlaces(inv, argc, argv);

    // A second update (or hook run) ends here, before it writes into the
    // report files of the one that runs or touches its boot disk.
    if (holdsRunLock(inv.mode)) {
        if (UPDTRunLockTake() != 0) {
            return UpdaterExitFlashFailed;
        }
        if (stopsAtBoundaries(inv.mode)) {
            UPDTStopSignalsCatch();
        }
        UPDTDeadRunLeftoversClear();
    }
    QARNC_LOG(LOG_ERR, "Start of the updater...");
    UPDTLogAppend("Start of the update...");

    switch (inv.mode) {
    case Mode::Help:
        printHelp();
        return UpdaterExitSuccess;
    case Mode::BadOption:
        return badOption(inv.option);
    case Mode::BadHook:
        QARNC_LOG(LOG_ERR, "updater: invalid option for -k [pre/post]");
        UPDTProgressSet('A', -21);
        return UpdaterExitBadUsage;
    case Mode::Factory: {
        int rc = enterModeDirectory(places);
        return rc != 0 ? rc : UPDTFactoryMode();
    }
    case Mode::Bios: {
        int rc = enterModeDirectory(places);
        return rc != 0 ? rc : UPDTBiosMode(places);
    }
    default:
        break;
    }

    if (s.netInstall) {
        disableNcqOnNetInstall();
    }
    switch (inv.mode) {
    case Mode::DiskCheck:
        if (s.netInstall) {
            return UPDTDiskVersionCheck();
        }
        QARNC_LOG(LOG_ERR, "Bad parameters: is network install: %d", 0);
        return UpdaterExitBadUsage;
    case Mode::RecoveryCheck:
        return UPDTRecoveryPatchCheck();
    case Mode::Precheck:
        return UPDTPrecheck(places);
    case Mode::HookPre:
        return UPDTHookRunTable(1);
    case Mode::HookPost:
        return UPDTHookRunTable(0);
    default:
        return UPDTUpdateRun(std::move(places));
    }
}
