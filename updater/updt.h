// Update installer: the `updater` program's settings, exit codes, modes and
// report files.
#pragma once

#include "qarnc.h"

// Process exit codes of the program (the exit status is the code modulo 256).
enum UpdaterExitCode : int {
    UpdaterExitSuccess = 0,
    UpdaterExitBadUsage = -1,            // bad option or -k argument, -d on a normal system, recovery patch not verified
    UpdaterExitOpenCwdFailed = 1,        // the current directory cannot be opened
    UpdaterExitReturnCwdFailed = 2,      // the saved directory cannot be regained at the end
    UpdaterExitChdirFailed = 3,          // the update directory cannot be entered
    UpdaterExitMountRootFailed = 5,      // the root partition cannot be mounted on "/tmpRoot"
    UpdaterExitSystemVersionBad = 6,     // the system's VERSION file or a required key is unreadable or invalid
    UpdaterExitPatchVersionBad = 7,      // the patch's VERSION file is missing, unreadable, lacks a key or is invalid
    UpdaterExitSystemUniqueBad = 8,      // the system's "unique" is unreadable
    UpdaterExitPatchUniqueMissing = 9,   // the patch's "unique" is missing
    UpdaterExitBuildNotNewer = 10,       // the patch's build is not newer (or older, on a network install and -d)
    UpdaterExitUniqueMismatch = 12,      // "unique" of system and patch differ
    UpdaterExitMajorTooOld = 13,         // major version of system or patch below 2
    UpdaterExitBackupDirFailed = 15,     // the backup folder for the boot images cannot be made
    UpdaterExitNoSpace = 16,             // system partition or internal volume too small; boot images not installed
    UpdaterExitBootTableFailed = 19,     // boot file table not initialised; bootloader script not executed
    UpdaterExitIntermediateFirst = 20,   // the installed release must first be updated to an intermediate release
    UpdaterExitFlashFailed = 21,         // boot partition, factory partition or BIOS step failed
    UpdaterExitStagingFailed = 26,       // the system archive and packages cannot be staged
    UpdaterExitClusterRefused = 56,      // the virtual machine cluster refuses the upgrade (its result 2)
    UpdaterExitClusterFailed = 57,       // the virtual machine cluster refuses the upgrade (any other result)
    UpdaterExitClusterBusy = 58,         // the virtual machine cluster refuses the upgrade (its result 3)
    UpdaterExitMigrationFailed = 61,     // migration backup failed on a dual-head system
    UpdaterExitPrecheckFailed = 62,      // the pre-check does not pass
    UpdaterExitModeUnavailable = 99,     // the chosen mode is not available in this build of the program
};

// Process-wide run settings, filled by the start-up and the option parser.
struct UpdaterSettings {
    char volumePath[32];
    char updateDir[256];
    char language[8];
    char programPath[1024];
    char rootPath[32];
    int groupUpdate;
    int smallUpdate;
    int decompress;
    int forceMigrationBackup;
    int finalLetterS;
    int supportEmmcBoot;
    int netInstall;
};

extern UpdaterSettings gUpdaterSettings;

// The program: start-up, options, and the one mode of the invocation.
int UPDTMain(int argc, char *argv[]);

// Modes.
int UPDTUpdateRun(const char *programPath);
int UPDTRecoveryPatchCheck();
int UPDTDiskVersionCheck();
int UPDTPrecheck();
int UPDTHookRunTable(int pre);
int UPDTFactoryMode(int argc, char *argv[]);
int UPDTBiosMode(int argc, char *argv[]);

// ---------------------------------------------------------------------------
// System and patch information and analysis
// ---------------------------------------------------------------------------

#define UPDT_ROOT_MOUNT "/tmpRoot"

// The installed system.
struct SystemInfo {
    int major;
    int minor;
    int version;        // major * 100 + minor % 100
    int buildnumber;
    int buildphase;
    char productversion[33];
    char unique[129];   // the model identity
    char osName[9];
};

// The patch, from the update directory's "VERSION"; sizes in KB.
struct PatchInfo {
    char unique[129];
    char productversion[33];
    int major;
    int minor;
    int buildphase;
    int buildnumber;
    int version;
    long long extractsize;
    long long packageextractsize;
    long long indexdbextractsize;
    long long velmhdpackimgextractsize;
};

// A patch VERSION file must be a non-empty regular file readable by its owner.
int UPDTIsVersionFileUsable(const char *path);
int UPDTGetSystemInfo(const char *root, SystemInfo *info, int *code);
int UPDTGetPatchInfo(const char *dir, PatchInfo *info, int *code);
int UPDTCheckVersion(const SystemInfo *sys, const PatchInfo *patch, int netInstall, int downgradeOnly, int *code);
int UPDTAnalyze(int netInstall, PatchInfo *patch);
int UPDTCheckSysPartitionSize(long long extractKB);
int UPDTIsSysPartitionResizable(long long sectors);
long long RCPartitionConfigs(int number, const char *disk, unsigned long long *start, unsigned *type);
// One line of the partition tool's listing: the size in sectors, or -1.
long long UPDTParsePartitionLine(const char *line, unsigned long long *start, unsigned *type);
int UPDTCompareBuildPhase(const char *a, const char *b);
int UPDTMountRootPartition(const char *device);
int UPDTUmount(const char *path);

// ---------------------------------------------------------------------------
// Progress, message and update log files
// ---------------------------------------------------------------------------

#define UPDT_PROGRESS_FILE "/tmp/update.progress"
#define UPDT_MESSAGE_FILE "/tmp/update.message"
#define UPDT_LOG_FILE "/var/log/velmupdate.log"

// Results of UPDTFileWriteLocked.
enum {
    UPDTWriteOk = 0,
    UPDTWriteOpenFailed = -1,
    UPDTWriteLockBusy = -2,
    UPDTWriteFailed = -3,
};

int UPDTFileWriteLocked(const char *path, const char *text, int wait);
void UPDTProgressSet(char stage, int value);
int UPDTMessageSet(const char *key, const char *value);
void UPDTLogAppend(const char *message);
int UPDTExecute(const char *command);
int UPDTSyncRootFs();

// ---------------------------------------------------------------------------
// Boot partition images
// ---------------------------------------------------------------------------

// (end: Boot partition images)

// ---------------------------------------------------------------------------
// Factory partition and BIOS
// ---------------------------------------------------------------------------

#define UPDT_HARDLOCKUP_PANIC "/proc/sys/kernel/hardlockup_panic"
#define UPDT_BIOS_TOOL "H2OFFT-Lx64"
#define UPDT_BIOS_CONFIG "platform.ini"
#define UPDT_BIOS_MODULE "phy_alloc"

// The factory upgrade mask: bit 0 asks for a check of "EFI/boot/" on the
// factory partition, 2 or more for the whole partition; 0 no upgrade,
// negative: the decision failed.  No model needs one.
int UPDTFactoryNeedUpgrade();
// 0, 21 (UpdaterExitFlashFailed), or a negative mask; *verifyFailed is set
// to 1 when a group update stops on images that do not verify.
int UPDTFactoryUpgrade(int *verifyFailed);
// Verifies the mounted factory partition by the mask; 0, or -1.
int VELMFactoryVerifyPatch(int mask);
// Flashes the BIOS with the patch's flash kit, when the patch carries one
// and its checksum file vouches for it; 0 (done or skipped), or -1.
int UPDTBiosUpgrade();
// Writes text into path (a kernel entry, for instance), counting a refusal
// that shows only when the text is written out; 0, or -1.
int UPDTWriteFile(const char *path, const char *text);
// Checks named files of an update directory against their own lines in its
// "checksum.velm" (exactly one line each, compared by the whole path field),
// as the directory verification checks an entry; 0 when all match, else -1.
// Programs that the patch carries are run only after this check.
int UPDTVerifyPatchFiles(const char *dir, const char *const names[], int count);

// (end: Factory partition and BIOS)

// ---------------------------------------------------------------------------
// System archive staging and migration backup
// ---------------------------------------------------------------------------

// (end: System archive staging and migration backup)

// ---------------------------------------------------------------------------
// Hook tables and runner
// ---------------------------------------------------------------------------

// (end: Hook tables and runner)
