// The program's entry: start-up, the options, and the choice of the one mode
// that the invocation runs to its end.
#include "updt.h"
#include "velm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <getopt.h>
#include <syslog.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

UpdaterSettings gUpdaterSettings;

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
    syslog(LOG_ERR, "%s:%d updater: invalid option [%c]", __FILE_NAME__, __LINE__, opt);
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
    fflush(stdout);
}

void disableNcqOnNetInstall()
{
    if (access(kDisableNcqScript, F_OK) != 0) {
        return;
    }
    int status = system(kDisableNcqScript);
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        syslog(LOG_ERR, "%s:%d Disable NCQ done", __FILE_NAME__, __LINE__);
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
    syslog(LOG_ERR, "%s:%d fail to verify recover patch at %s", __FILE_NAME__, __LINE__, dir);
    return UpdaterExitBadUsage;
}

int UPDTDiskVersionCheck()
{
    char device[32] = "";
    VELMDiskSysDevicePathGet(device, sizeof(device));
    int result = 0;
    if (UPDTMountRootPartition(device) != 0) {
        syslog(LOG_ERR, "%s:%d fail to mount root partition at %s", __FILE_NAME__, __LINE__, UPDT_ROOT_MOUNT);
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

// -f and -b act at once on the directory that follows them as the second
// word of the command line.
static int enterModeDirectory(int argc, char *argv[])
{
    if (argc < 3) {
        errno = ENOENT;
    } else {
        copyText(gUpdaterSettings.updateDir, argv[2]);
        if (chdir(argv[2]) == 0) {
            return 0;
        }
    }
    syslog(LOG_ERR, "%s:%d fail to chdir, errno = %d, %s", __FILE_NAME__, __LINE__, errno, strerror(errno));
    return UpdaterExitChdirFailed;
}

int UPDTMain(int argc, char *argv[])
{
    UpdaterSettings &s = gUpdaterSettings;
    s = UpdaterSettings{};

    // The one system switch read before the options.
    s.supportEmmcBoot = QARNCConfKeyIsYes("support_emmc_boot");
    syslog(LOG_ERR, "%s:%d Start of the updater...", __FILE_NAME__, __LINE__);
    UPDTLogAppend("Start of the update...");
    copyText(s.volumePath, "/volume1");
    copyText(s.language, "enu");

    bool recoveryCheck = false, diskCheck = false, precheck = false, hookPre = false, hookPost = false;
    optind = 1;
    int opt;
    while ((opt = getopt(argc, argv, kOptions)) != -1) {
        switch (opt) {
        case 'h':
            printHelp();
            return UpdaterExitSuccess;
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
                return badOption(opt);
            }
            break;
        case 'i':
            s.forceMigrationBackup = 1;
            break;
        case 'r':
            s.smallUpdate = 1;
            if (!fitVolume(s.volumePath, optarg)) {
                return badOption(opt);
            }
            break;
        case 'd':
            if (!fitText(s.volumePath, optarg)) {
                return badOption(opt);
            }
            diskCheck = true;
            break;
        case 'a':
            if (!fitText(s.rootPath, optarg)) {
                return badOption(opt);
            }
            recoveryCheck = true;
            break;
        case 'f': {
            int rc = enterModeDirectory(argc, argv);
            return rc != 0 ? rc : UPDTFactoryMode(argc, argv);
        }
        case 'b': {
            int rc = enterModeDirectory(argc, argv);
            return rc != 0 ? rc : UPDTBiosMode(argc, argv);
        }
        case 'k':
            if (strcmp(optarg, "pre") == 0) {
                hookPre = true;
            } else if (strcmp(optarg, "post") == 0) {
                hookPost = true;
            } else {
                syslog(LOG_ERR, "%s:%d updater: invalid option for -k [pre/post]", __FILE_NAME__, __LINE__);
                UPDTProgressSet('A', -21);
                return UpdaterExitBadUsage;
            }
            break;
        case 'l':
            if (optarg[0] != '\0') {
                copyText(s.language, optarg);
            }
            break;
        default:
            return badOption(opt);
        }
    }

    s.netInstall = access(kNetInstallMarker, F_OK) != 0;
    if (s.netInstall) {
        disableNcqOnNetInstall();
        if (diskCheck) {
            return UPDTDiskVersionCheck();
        }
        if (recoveryCheck) {
            return UPDTRecoveryPatchCheck();
        }
        return UPDTUpdateRun(argv[0]);
    }
    if (diskCheck) {
        syslog(LOG_ERR, "%s:%d Bad parameters: is network install: %d", __FILE_NAME__, __LINE__, 0);
        return UpdaterExitBadUsage;
    }
    if (recoveryCheck) {
        return UPDTRecoveryPatchCheck();
    }
    if (precheck) {
        return UPDTPrecheck();
    }
    if (hookPre) {
        return UPDTHookRunTable(1);
    }
    if (hookPost) {
        return UPDTHookRunTable(0);
    }
    return UPDTUpdateRun(argv[0]);
}
