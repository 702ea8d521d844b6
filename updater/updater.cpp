// The program's entry: start-up, the options, and the choice of the one mode
// that the invocation runs to its end.
#include "boot/boot.h"
#include "disk/disk_sys_device_path.h"
#include "qarnc_conf.h"
#include "qarnc_err.h"
#include "qarnc_fd.h"
#include "qarnc_proc.h"
#include "qarnc_string.h"
#include "updt_analyze.h"
#include "updt_boot.h"
#include "updt_factory.h"
#include "updt_report.h"
#include "updt_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <libgen.h>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <getopt.h>
#include <syslog.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Written by the start-up and the option parser below, read by everyone
// else through gUpdaterSettings.
UpdaterSettings gSettings;

}  // namespace

const UpdaterSettings &gUpdaterSettings = gSettings;

UpdaterSettings &UPDTSettingsForTests()
{
    return gSettings;
}

namespace {

constexpr const char kOptions[] = "hgxspv:ir:d:a:f:b:k:l:";
constexpr const char kNetInstallMarker[] = "/initrd";
constexpr const char kDisableNcqScript[] = "/usr/velm/etc/rc.d/J30DisableNCQ.sh";
// UPDT_RUN_LOCK_FILE in its parts: each is opened below the one before, so
// that no link and no other user's entry can stand in for one of them.
constexpr const char kLockParent[] = "/run";
constexpr const char kLockDirName[] = "updater";
constexpr const char kLockFileName[] = "update.lock";

volatile sig_atomic_t gStopSignal = 0;

void noteStop(int sig)
{
    if (gStopSignal == 0) {
        gStopSignal = sig;
    }
}

const char *signalName(int sig)
{
    switch (sig) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

// A directory that no other user can change: root's, and writable by no one
// else (or, for the parent, sticky, so that root's entries in it stay root's).
bool rootsOwnDirectory(int fd, bool stickyWillDo)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) {
        return false;
    }
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (stickyWillDo && (st.st_mode & S_ISVTX) != 0);
}

// The lock file's descriptor, or none with the reason in why.
QARNCFd openRunLock(const char *&why)
{
    why = "not root's own";
    QARNCFd parent(open(kLockParent, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!parent) {
        why = strerror(errno);
        return QARNCFd();
    }
    if (!rootsOwnDirectory(parent.get(), true)) {
        return QARNCFd();   // nothing made in a directory that others may change
    }
    if (mkdirat(parent.get(), kLockDirName, 0700) != 0 && errno != EEXIST) {
        why = strerror(errno);
        return QARNCFd();
    }
    QARNCFd dir(openat(parent.get(), kLockDirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        why = strerror(errno);
        return QARNCFd();
    }
    if (!rootsOwnDirectory(dir.get(), false)) {
        return QARNCFd();   // planted, or made writable for others
    }
    QARNCFd fd(openat(dir.get(), kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) {
        why = strerror(errno);
        return QARNCFd();
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1) {
        return QARNCFd();
    }
    return fd;
}

// How much of the kernel's tables the search for the lock's holder reads:
// it runs only for a run that is refused, and must end whatever runs.
constexpr int kHolderMaxProcesses = 8192;
constexpr int kHolderMaxFds = 4096;
constexpr int kHolderMaxLockLines = 4096;

// Whether process pid (as this process's /proc shows it) has the file of
// st open.
bool hasOpen(long pid, const struct stat &st)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%ld/fd", pid);
    DIR *dir = opendir(path);
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    int seen = 0;
    for (struct dirent *e; !found && seen < kHolderMaxFds && (e = readdir(dir)) != nullptr; ++seen) {
        struct stat fst;
        found = e->d_name[0] != '.' && fstatat(dirfd(dir), e->d_name, &fst, 0) == 0 && fst.st_dev == st.st_dev &&
                fst.st_ino == st.st_ino;
    }
    closedir(dir);
    return found;
}

// The process that took the flock on the file of st, by /proc/locks (its
// pid as this process's pid namespace sees it; 0 when it is not seen
// there or has ended).
long lockTaker(const struct stat &st)
{
    FILE *locks = fopen("/proc/locks", "re");
    if (locks == nullptr) {
        return 0;
    }
    long taker = 0;
    char line[256];
    for (int n = 0; taker == 0 && n < kHolderMaxLockLines && fgets(line, sizeof(line), locks) != nullptr; ++n) {
        char type[16], kind[16], mode[16];
        long pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long long ino = 0;
        if (sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", type, kind, mode, &pid, &major, &minor, &ino) == 7 &&
            strcmp(type, "FLOCK") == 0 && major == major(st.st_dev) && minor == minor(st.st_dev) &&
            ino == static_cast<unsigned long long>(st.st_ino)) {
            taker = pid;
        }
    }
    fclose(locks);
    return taker;
}

// Who holds the run lock of fd: the process that took it while it still
// has the file open, or else another process that has it open (a writer
// that a killed run left working keeps it).  "pid N (program)", or "".
std::string runLockHolder(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return "";
    }
    const long self = getpid();
    long holder = lockTaker(st);
    if (holder <= 0 || holder == self || !hasOpen(holder, st)) {
        holder = 0;
        DIR *proc = opendir("/proc");
        int seen = 0;
        for (struct dirent *e; proc != nullptr && holder == 0 && seen < kHolderMaxProcesses &&
                               (e = readdir(proc)) != nullptr;) {
            char *end = nullptr;
            long pid = strtol(e->d_name, &end, 10);
            if (end == e->d_name || *end != '\0' || pid <= 0) {
                continue;
            }
            ++seen;
            if (pid != self && hasOpen(pid, st)) {
                holder = pid;
            }
        }
        if (proc != nullptr) {
            closedir(proc);
        }
    }
    if (holder == 0) {
        return "";
    }
    char path[64];
    snprintf(path, sizeof(path), "/proc/%ld/comm", holder);
    char comm[64] = "";
    if (FILE *f = fopen(path, "re")) {
        if (fgets(comm, sizeof(comm), f) == nullptr) {
            comm[0] = '\0';
        }
        fclose(f);
    }
    comm[strcspn(comm, "\n")] = '\0';
    return "pid " + std::to_string(holder) + " (" + (comm[0] != '\0' ? comm : "?") + ")";
}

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
    UpdaterSettings &s = gSettings;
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
    UpdaterSettings &s = gSettings;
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
    UpdaterSettings &s = gSettings;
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

int UPDTRunLockTake()
{
    // The lock, once taken, is the process's: the held descriptor.
    if (QARNCProcHeldFdGet() >= 0) {
        return 0;
    }
    const char *why = nullptr;
    QARNCFd fd = openRunLock(why);
    if (!fd) {
        QARNC_LOG(LOG_ERR, "cannot take the update lock %s: %s", UPDT_RUN_LOCK_FILE, why);
        return -1;
    }
    int rc;
    while ((rc = flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        if (errno == EWOULDBLOCK) {
            const std::string holder = runLockHolder(fd.get());
            if (holder.empty()) {
                QARNC_LOG(LOG_ERR, "another update is running (%s is locked), this one ends at once; its holder is not"
                          " known", UPDT_RUN_LOCK_FILE);
            } else {
                QARNC_LOG(LOG_ERR, "another update is running (%s is locked), this one ends at once; it is held by %s",
                          UPDT_RUN_LOCK_FILE, holder.c_str());
            }
            return 1;
        }
        QARNC_LOG(LOG_ERR, "cannot take the update lock %s: %s", UPDT_RUN_LOCK_FILE, strerror(errno));
        return -1;
    }
    // Kept open to the end of the process; of the programs it runs only the
    // run's writers inherit it.
    QARNCProcHeldFdSet(fd.release());
    return 0;
}

int UPDTSystemAsWriter(const char *command)
{
    int held = QARNCProcHeldFdGet();
    if (held >= 0) {
        (void)fcntl(held, F_SETFD, 0);
    }
    int status = system(command);
    if (held >= 0) {
        (void)fcntl(held, F_SETFD, FD_CLOEXEC);
    }
    return status;
}

void UPDTDeadRunLeftoversClear()
{
    if (VELMBootClearDeadHolderMounts() != 0) {
        QARNC_LOG(LOG_ERR, "what a dead run left mounted on %s or %s stays", VELM_BOOT_MOUNT_POINT,
                  VELM_ESP_MOUNT_POINT);
    }
    UPDTBiosStepLeftoversClear();
}

void UPDTStopSignalsCatch()
{
    static const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction sa = {};
    sa.sa_handler = noteStop;
    sigemptyset(&sa.sa_mask);
    // Waits for children resume after the note: a child is never left
    // running unwaited.
    sa.sa_flags = SA_RESTART;
    for (int sig : kStopSignals) {
        sigaddset(&sa.sa_mask, sig);
    }
    for (int sig : kStopSignals) {
        struct sigaction old = {};
        // A signal ignored by whoever started the program (nohup, a
        // background job) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(sig, &sa, nullptr);
    }
}

bool UPDTStopNoticed()
{
    static bool logged = false;
    int sig = gStopSignal;
    if (sig == 0) {
        return false;
    }
    if (!logged) {
        logged = true;
        QARNC_LOG(LOG_ERR, "stopped by %s, the update fails at this step", signalName(sig));
    }
    return true;
}

int UPDTMain(int argc, char *argv[])
{
    UpdaterSettings &s = gSettings;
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
