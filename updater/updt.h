// Update installer: the `updater` program's settings, exit codes, modes and
// report files.
#pragma once

#include "qarnc.h"

#include <string>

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

// The data volume of an update run, held from the moment its option is
// applied: its path, its root directory opened and kept (what the run
// reads and writes in the volume's root is opened relative to it, never by
// a path that another user could redirect), and the directory and mount
// its path led to, so that each step that writes for the next boot can make
// sure that the path still leads there.
struct RunVolume {
    std::string path;
    QARNCFd fd;
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    unsigned long long mount = 0;
    int openErrno = 0;       // why it could not be opened
};
// Opens the volume at path into v; false (errno set) when it cannot be
// opened or is no directory.
bool UPDTVolumeOpen(const char *path, RunVolume &v);
// 0 while the volume's path still leads to the directory on the mount that
// v holds; -1 (logged) when the volume is gone or another filesystem lies
// there now.
int UPDTVolumeCheck(const RunVolume &v);

// Where an invocation works, worked out once by UPDTMain when the options
// have been read, and handed to its mode: the volume of an update run, and
// the update directory (its absolute path in gUpdaterSettings.updateDir),
// opened once.
struct UpdaterPlaces {
    RunVolume volume;        // an update run's volume; no descriptor: it could not be opened
    QARNCFd updateDir;       // no descriptor: it could not be opened, for updateDirErrno
    int updateDirErrno = 0;
};

// The program: start-up, options, and the one mode of the invocation.
int UPDTMain(int argc, char *argv[]);

// Modes.
int UPDTUpdateRun(UpdaterPlaces places);
int UPDTRecoveryPatchCheck();
int UPDTDiskVersionCheck();
int UPDTPrecheck(const UpdaterPlaces &places);
int UPDTHookRunTable(int pre);
int UPDTFactoryMode();
int UPDTBiosMode();

// One update at a time: the update run and the -f, -b and -k modes hold an
// exclusive flock on this file for their whole life (the kernel lets go when
// the process ends, however it ends).  Only root can write the directory.
#define UPDT_RUN_STATE_DIR "/run/updater"
#define UPDT_RUN_LOCK_FILE UPDT_RUN_STATE_DIR "/update.lock"
// Takes the lock without waiting and keeps it until the process ends.  0
// held; 1 another process holds it; -1 the lock cannot be made safely (the
// directory or the file is not root's own).  Each refusal is logged.
int UPDTRunLockTake();
// The flags of the programs that write for the run (the boot partitions,
// the ESP, the BIOS, the volume, the recovery patch, and the patch's own
// tools, which may write any of them): they keep the run lock's
// descriptor, so that a run killed while one works holds the lock until
// the last of them has ended.  Every other program the run starts
// (services, the HA and cluster tools, what may stay running) gets no part
// of the lock.
constexpr int ExecWriterFlags = ExecInPlaceFlags | ForkKeepHeldFd;
// system(command) for a writer that runs through the shell (the firmware
// vendor's flash tool, the patch's bootloader script): the shell and what
// it runs keep the run lock.
int UPDTSystemAsWriter(const char *command);
// What a holder of the run lock that died left behind, cleared by the next
// holder first, whatever it goes on to do: the boot partition mounts, the
// hard-lockup panic setting and the flash module of its BIOS step (each
// logged).
void UPDTDeadRunLeftoversClear();

// Stop requests: SIGTERM, SIGINT and SIGHUP only note the signal; the update
// run looks at the note at its step boundaries (never inside a copy: its
// children are always waited for) and fails there as that step fails.
void UPDTStopSignalsCatch();
// Logs the stop once, the first time the run notices it; true when a stop
// was asked for.
bool UPDTStopNoticed();

// ---------------------------------------------------------------------------
// System and patch information and analysis
// ---------------------------------------------------------------------------

#define UPDT_ROOT_MOUNT "/tmpRoot"
// The checksum list of a patch, of a boot partition and of the recovery
// patch, in the folder whose files it lists.
#define UPDT_CHECKSUM_FILE "checksum.velm"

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
    UPDTWriteFailed = -3,
};

// Makes the report file at path root's own file (one link, mode 0644),
// removing whatever else has the name (a directory is moved aside); 0, or
// -1 with the error record set.
int UPDTReportFileClaim(const char *path);
// Writes text at the start of root's own file at path under its flock; when
// the lock stays busy (after 20 more tries when wait is set) the text goes
// into a new file renamed onto the name instead.
int UPDTFileWriteLocked(const char *path, const char *text, int wait);
void UPDTProgressSet(char stage, int value);
int UPDTMessageSet(const char *key, const char *value);
void UPDTLogAppend(const char *message);
// Flushes the filesystem that holds "/"; 0, or -1 (logged).
int UPDTSyncRootFs();

// (end: Progress, message and update log files)

// ---------------------------------------------------------------------------
// Waits
// ---------------------------------------------------------------------------

// The length in milliseconds of a wait of `seconds` seconds that the run
// makes (polls, settles).
long UPDTWaitMs(int seconds);
// Seam for tests: the milliseconds that one second of waiting lasts (1 to
// 1000; anything else restores the real 1000), so that tests need not wait
// in real time; returns the length it replaces.  The shipped program never
// calls it.
long UPDTWaitMsSet(long msPerSecond);
// Sleeps for a wait of `seconds` seconds, as UPDTWaitMs measures it; a stop
// asked for before or during the wait ends it at once.
void UPDTWaitSeconds(int seconds);
// UPDTWaitSeconds that also ends as soon as the child pid has ended, so that
// a poll of a child notices its end at once.
void UPDTWaitSecondsForChild(int seconds, int pid);
// Seam for tests: the function called at the named points of the steps that
// start no program (inside the backup of the boot images: "backup"), so
// that a test can stop or kill the run there.  The shipped program never
// sets it; unset, the points do nothing.
void UPDTTestPointSet(void (*fn)(const char *point));
void UPDTTestPoint(const char *point);

// (end: Waits)

// ---------------------------------------------------------------------------
// Boot partition images
// ---------------------------------------------------------------------------

#include <cstdint>

#define UPDT_BOOT_BACKUP_DIR "velmb@ckup"
// The backup folder's marker: the backup is finished (every renewed file
// copied, boot partition 2 not yet touched).  It holds the running system's
// build number, then the names whose old state the folder records.
#define UPDT_BOOT_BACKUP_MARKER "backup.complete"

// One boot file.  `name` is the file on the boot partition, in the backup
// folder and in checksum lines; `patchFile` the file in the update directory,
// also the name under which it is copied to and removed from the partition.
// The flash fields are used only by the boot flash code.
struct BootFileRecord {
    char name[64];
    char patchFile[64];
    uint32_t startAddress;
    uint64_t size;          // space the file takes, blocks x 512
    uint32_t partitionSize;
    int32_t spareBlocks;
    int32_t blockChange;
    int needUpdate;         // the patch carries the file
    int mandatory;          // the patch must carry the file
};

enum { BootFileCount = 10 };

// The built-in table; the update run works on a copy.
extern const BootFileRecord BootFileTable[BootFileCount];

// The operations run with boot partition 2 mounted on "/tmp/bootmnt" and the
// update directory as the current directory.
int VELMBootInitPatch(BootFileRecord *table, int count);
// Copies the renewed files into a fresh backup folder (root's own, mode
// 0700, made with mkdir; whatever else stood at the name is moved aside and
// never used), then writes its marker; a folder with a finished backup of
// the running system is kept as it is and only given what it lacks.  0, or
// -1 with the reason logged (a folder it made is removed again).
int VELMBootBackupPatch(const BootFileRecord *table, int count);
int VELMBootInstallPatch(const BootFileRecord *table, int count, int smallUpdate);
// Removes every renewed file from the partition (absent ones count as
// removed), copies the backups back and verifies the partition against its
// checksum file.  0 when the old images are back and verified, else -1.
// Refuses (-1, the partition untouched) unless the backup folder is root's
// own, closed to others, and every copy in it root's own file.
int VELMBootRestorePatch(const BootFileRecord *table, int count);
int VELMBootVerifyPatch(const char *dir);
// A finished backup of the running system in the backup folder held by
// backup (on the volume at volumePath) means that a run died after it began
// to write boot partition 2: restores the mounted partition from it and
// verifies it.  0 nothing to repair, 1 repaired (the folder stays the
// backup), -1 not repaired (the folder stays; logged).
int VELMBootRepairFromBackup(int backup, const char *volumePath);
// After a failed mount of dir: when a dead holder's mount there would not
// go, the message file says so.
void UPDTStaleMountReport(const char *dir);
// Mounts boot partition 2 itself: 0 (removed or absent), -1 (not mounted),
// or the exit status of a failed removal.
int VELMBootRemoveFile(const char *name);
// With dump: status dump, "/bin/sync", status dump; without: "/bin/sync".
// 0, or the negative result of the step that failed.
int VELMSyncCmd(int dump);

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
// and its checksum file vouches for it; 0 (done or skipped), or -1.  While
// it runs, the hard-lockup panic setting it replaced and the flash module
// it loaded are noted under UPDT_RUN_STATE_DIR.
int UPDTBiosUpgrade();
// Puts back what the BIOS step of a run that died left: the hard-lockup
// panic setting it had replaced, the flash module it had loaded.
void UPDTBiosStepLeftoversClear();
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

// Staged on the volume for the next boot, which looks for exactly these names.
#define UPDT_STAGED_TAR "VelmUpgrade.tar"
#define UPDT_STAGED_TGZ "VelmUpgrade.tar.gz"
#define UPDT_STAGED_CHECKSUM "checksum.velm"
#define UPDT_SAS_TOOL "sas_fw_upgrade_tool"
// Beside them, root's own (mode 0700, made by the run with mkdir): the folder
// in which a run builds its new staging apart, and the folder into which its
// commit moves what the new staging replaces, until the commit is on the disk.
#define UPDT_STAGING_DIR "velmst@ging"
#define UPDT_STAGING_ASIDE_DIR "velmpr@vious"
// The run's journal of its staging, in its backup folder beside the backup's
// marker: the running build, how far the staging got ("open", "staged",
// "committing"), every entry moved or copied out of an update directory
// (with its absolute origin) and, once staged, the staged names.  The next
// run finishes or undoes a dead run's staging by it, never by what merely
// exists on the volume.
#define UPDT_STAGING_JOURNAL "staging.journal"
// The recovery patch on the mounted root partition.
#define UPDT_RECOVERY_PATCH_DIR UPDT_ROOT_MOUNT "/.velm/patch"
// One name slot of UPDTListPatchFiles.
#define UPDT_PATCH_NAME_SIZE 256

// Stages the system archive of the update directory (the current
// directory) on the volume of the settings, as an update run's staging and
// commit do: built apart, in the staging folder, from the system archive
// decompressed or moved (renamed where the update directory lies on the
// volume's filesystem and the entry is root's own, else copied by the
// program, its source left until the commit is on the disk) with the
// checksum line the next boot verifies, then the package, index and image
// archives and the SAS tool, each move journaled before it is made; then
// put in place.  A patch that carries no system archive (none in the update
// directory and no line for it in the patch's checksum file) stages none
// and writes no line.  One whose archive is gone although its checksum file
// lists it takes the one that a committed run of it staged, when that is
// root's own and its bytes, copied through one descriptor, check against the
// patch's line.  0 with the staging in place and on the disk, its journal's
// folder removed; -1 with the staging undone.
int UPDTStagePatch(const PatchInfo *patch, int decompress);
// Undoes the staging that the journal in the volume's backup folder names
// as under way (not yet committing): gives back to its update directory
// what it moved out of it and removes the staging folder.  0 (also when
// none is under way); -1 when an entry could not be given back: it stays in
// the staging folder, named in the journal and in a log line, and the next
// run gives it back.
int UPDTRemoveStagedFiles();
// 1 when path is a regular file (a link to one counts), as its opened
// descriptor shows (opened without blocking; nothing else is opened); 0 when
// it is absent; -1 for anything else (a FIFO, a device, a directory).
int UPDTIsRegularPatchFile(const char *path);
// The names of the patch files of dir that the recovery patch holds (regular
// files outside a fixed list, and the SAS tool directory), one per 256-byte
// slot of names (bytes long).  0; -1 missing argument, -5 dir not opened,
// -7 more names than slots.
int UPDTListPatchFiles(const char *dir, char (*names)[UPDT_PATCH_NAME_SIZE], size_t bytes, int *count);
// Copies the patch files of the current directory (the update directory) to
// the recovery patch on the root partition, with their checksum lines.  0 or
// -1; the root partition is unmounted again in every case.
int UPDTMigrationBackup();

// (end: System archive staging and migration backup)

// ---------------------------------------------------------------------------
// Hook tables and runner
// ---------------------------------------------------------------------------

#include <cstddef>
#include <cstdint>

#define UPDT_SYSTEM_VERSION_FILE "/etc.defaults/VERSION"
// The system's information defaults (its capabilities).
#define UPDT_SYSTEM_INFO_DEFAULTS "/etc.defaults/velminfo.conf"

// A hook: 0 is success, anything else a failure.
using HookAction = int (*)();

// How a failing pre hook weighs: a hard one stops the pre run, a soft one is
// only logged.  Post hooks are never weighed.
enum HookKind : int32_t {
    HookKindSoft = 1,
    HookKindHard = 2,
};

// One row of a hook table.  maxBuild is the highest build of the installed
// system on which the hook runs (0: every build); the messages call it the
// hook's "version".  A row without action ends its table.
struct HookRecord {
    uint32_t maxBuild;
    HookAction action;
    int32_t kind;     // HookKind
};

// The two fixed tables, in the order in which their rows run.
struct HookTable {
    HookRecord pre[8];
    HookRecord post[2];
};

extern const HookTable gHookTable;

// The pre hooks: virtual machine cluster, HA peer, vault and page-table
// isolation.  The post hook undoes the cluster's preparation.
int PrepareXQCUpgrade();
int UpdateRemoteHandleAisLegacy();
int UpdateRemoteHandleAis();
int CopyHAInfoHdRemote();
int UpdateVelmPKIVaultKey();
int SyncKPTISetting();
int RollbackXQCUpgradePrepare();

// The installed system's build number for the hook limits: 0 when it cannot
// be read (a read error is logged), so that every limited hook runs.
unsigned UPDTHookBuildNumber();
// Runs the rows of a table (at most count, up to the first row without
// action) for the given build.  pre: the first failing hard row's status,
// else 0; otherwise each failure is logged and the result is 0.
int UPDTHookRunRows(const HookRecord *rows, size_t count, int pre, unsigned build);
// UPDTHookRunTable (with the modes above): -k pre (pre 1) or -k post (any
// other value) on the installer's own tables.
// One row when its limit lets it run: 0 when skipped or successful, else the
// action's status; -1 for a missing record.
int UPDTHookExecute(const HookRecord *record, unsigned build);
// The action in a child process: the child's exit status 0..255, or -1 when
// the child cannot be started, cannot be waited for or ends by a signal.
int UPDTHookRunAction(HookAction action);

// (end: Hook tables and runner)

// ---------------------------------------------------------------------------
// Pre-check
// ---------------------------------------------------------------------------

#include <cstddef>

#define UPDT_PRECHECK_REASON_FILE "/tmp/customized_reason"
#define UPDT_PRECHECK_SKIP_DR_MARKER "/tmp/.skip_dr_upgrade_check"

// The patch's strings file for the user interface's language:
// "<program directory>/texts/<language>/strings", a key/value file whose
// values are HTML fragments (some of them formats taking "%s").
struct PrecheckTextsFile {
    char path[1024];
};

// The pre-check's answer to the user interface: "can_continue", "reason" and
// "leading_note" as plain key=value lines.  It sits in world-writable /tmp,
// so each run makes it afresh as its own empty file (never through a link)
// before anything else; `created` records that this run has done so.
struct PrecheckReasonFile {
    const char *path;
    int created;
};

// The pre-check's own reason file (UPDT_PRECHECK_REASON_FILE).
extern PrecheckReasonFile gPrecheckReasonFile;

// Builds the strings file's path from the directory of the program and the
// language; 0, or -1 (VelmErrBadParameter) when the language holds "/" or
// ".." or is empty, or the path does not fit: a language must not lead the
// path out of "texts".
int UPDTPrecheckTextsPath(const char *programDir, const char *language, PrecheckTextsFile *texts);
// Reads one text into buf (size bytes); a missing or empty one is logged and
// gives the empty text.  The text's length.
int UPDTPrecheckTextGet(const PrecheckTextsFile *texts, const char *key, char *buf, int size);
// Places the strings a (and b, for count 2) into a text of the patch, into
// out (size bytes, cut to fit).  The text is taken as a format only when its
// conversions are exactly count "%s" besides "%%"; any other text is copied
// as it stands and, when not empty, logged with its key.  Never reads more
// strings than given.  1 formatted, 0 copied as it stands.
int UPDTPrecheckFormatText(char *out, size_t size, const char *text, const char *key, int count, const char *a,
                           const char *b);
// Replaces the reason file by a new empty one of root's (mode 0644, one
// link): root's older file is deleted, anything else at the path is moved
// aside.  0, or -1 (logged) when the path could not be had.
int UPDTPrecheckReasonReset(PrecheckReasonFile *reason);
// Writes one key.  Unless the run has reset the file, the first write
// makes it afresh first, as the reset does.  A failure is logged ("Failed
// to set key value").  1, or -1.
int UPDTPrecheckReasonSet(PrecheckReasonFile *reason, const char *key, const char *value);

// (end: Pre-check)

// ---------------------------------------------------------------------------
// Pre-check warnings
// ---------------------------------------------------------------------------

#define UPDT_DISK_COMPAT_ARCHIVE "DiskCompatibilityDB.tar"
constexpr int UPDT_SOFT_CHECK_REASON_SIZE = 8192;

// The things the user should know before updating that do not forbid it
// (packages the new system does not run, too little room for the packages,
// an old Deskwork package, own-brand disks wanting new firmware, a virtual
// machine cluster becoming incompatible); on the way the newer disk
// compatibility databases of the patch are installed.  Writes
// "leading_note", "can_continue" "yes" and "reason" (the warnings, possibly
// empty) into the reason file.  The length of the warnings in reason (8192
// bytes), or -1 when it could not run (nothing written then).
int UPDTSoftCheck(const PrecheckTextsFile *texts, char *reason);
// "/bin/mv -f source destination" without a shell; 0, or -1.
int UPDTMoveFile(const char *source, const char *destination);
// 0 when an internal volume has more than twice the patch's package size
// free (or there is no internal volume), -1 otherwise.
int CheckPackageSizeFullVolume(const PatchInfo *patch);

// (end: Pre-check warnings)

// ---------------------------------------------------------------------------
// Virtual machine cluster checks
// ---------------------------------------------------------------------------

// The appliance as a host of a virtual machine cluster: whether the new
// system stays compatible with the other members, whether the cluster is
// healthy with all machines stopped, and its preparation for the upgrade.
constexpr char XQC_INFO_FILE[] = "/usr/velm/etc/xqc/xqcinfo.conf";
constexpr char XQC_INCOMPATIBLE_UPGRADING_FILE[] = "/usr/velm/etc/xqc/incompatible.upgrading";
constexpr char XQC_FORCE_INCOMPATIBLE_FILE[] = "/tmp/.xqc.force.incompatible.upgrade";
constexpr char XQC_COMPATIBILITY_OVERRIDE_FILE[] = "/tmp/xqc.compatibility.record.overwrite.qc";
constexpr char XQC_TOOL[] = "/var/packages/Hypervale/target/bin/velmxqctool";
constexpr char XQC_GUEST_TOOL[] = "/var/packages/Hypervale/target/bin/velmxqcguest";
constexpr char XQC_SYSTEM_PREPARE_TOOL[] = "/usr/velm/bin/velmxqcupgradeprepare";
constexpr char XQC_PACKAGE_PREPARE_TOOL[] = "/var/packages/Hypervale/target/bin/velmxqcupgradeprepare";
// The oldest installed system that stays compatible without an override.
constexpr int XQC_COMPATIBLE_BUILD = 23527;
constexpr int XQC_COMPATIBLE_CRITICAL = 0;

// 1 when "runxqc" is "yes" (read as root), else 0.
int XQCIsRunning();
// 1 while the cluster is already under an incompatible upgrade, else 0.
int XQCIsIncompatibleUpgrading();
// The installed build and small-fix numbers (absent ones are 0); 0, or -1.
int XQCGetVersion(int *build, int *smallfix);
// The oldest compatible build and critical-fix number: the root-owned
// override file when it gives both, else 23527 and 0; 0, or -1 for a missing
// argument.
int XQCGetCompatibleVersion(int *build, int *critical);
// 0 compatible, 2 incompatible, 1 a version could not be read.
int XQCCheckVersionCompatible();
// Shuts the local guests down (nothing is judged).
void XQCGuestShutdown();
// 0 nothing more to do or prepared; 1 already under an incompatible upgrade;
// -1 a check failed; 4 no preparation could be run; otherwise the preparing
// tool's own non-zero exit status.
int XQCUpgradePrepare();
// 0 when the rollback tool ran and exited 0, else -1.
int XQCUpgradePrepareRollback();
// 0 may go on; 1 cluster not healthy; 2 virtual machines still run; -1 error.
int XQCPreHardCheck();
// 0 nothing to say; 1 warn (other members, or size unknown); -1 error or an
// old package.
int XQCPreSoftCheck();
// The exit code for a result of XQCUpgradePrepare: 0 and 1 give 0, 2 gives
// 56, 3 gives 58, anything else 57.
int UPDTXQCExitCode(int prepareResult);
// XQCUpgradePrepare with its result as an exit code.
int UPDTAnalyzeXQC();
// The update run's cluster step: while the cluster tool runs and HA does
// not, XQCUpgradePrepare with its result as an exit code; otherwise 0.
int UPDTXQCUpdateRunPrepare();

// (end: Virtual machine cluster checks)

// ---------------------------------------------------------------------------
// Device-bound vault and pre hooks
// ---------------------------------------------------------------------------

#include <cstdio>

// The vault: "Sone.9" at the top of boot partition 2 while it is mounted on
// the boot mount point.  512 bytes: the 16-byte authentication tag, then the
// 496 bytes of content encrypted under a key made from the device itself.
#define UPDT_VAULT_DIR "/tmp/bootmnt"
#define UPDT_VAULT_FILE "/tmp/bootmnt/Sone.9"
constexpr size_t VaultContentSize = 496;
constexpr size_t VaultFileSize = 512;

// The processor's identification: the registers EAX, EBX, ECX, EDX of one
// CPUID leaf.  Tests put their own processor in place; nullptr restores the
// instruction.  Returns the one it replaced.
using VaultCpuidFn = void (*)(uint32_t leaf, uint32_t regs[4]);
VaultCpuidFn VaultCpuidSet(VaultCpuidFn fn);

// Mounting boot partition 2 under the install lock, and unmounting it: up to
// five attempts each; true at the first success.  Once mounted, the
// temporaries that an interrupted flush left beside the vault go.
bool VaultOpen();
bool VaultClose();
// True when the vault file opens under the current key.
bool VaultProbe();
// The vault's content (size must be VaultContentSize) under the legacy or
// the current key.
bool VaultLoadLegacy(unsigned char *buf, size_t size);
bool VaultLoad(unsigned char *buf, size_t size);
// Encrypts the content under the current key and replaces the vault file
// whole (a temporary beside it, renamed over it); the old vault stays when
// any step fails.
bool VaultFlush(const unsigned char *buf, size_t size);
bool VaultExists();
// The current key (32 bytes); nothing is written when a part fails.
bool VaultKeyDerive(unsigned char key[32]);
// The digests of the key, each of the asked output length (16 to 64).
bool VaultSerialDigest(unsigned char *out, size_t len);
bool VaultSerialDigestGet(unsigned char *out, size_t len);
bool VaultNonceGet(unsigned char *out, size_t len);
bool VaultMacDigest(unsigned char *out, size_t len);
bool VaultCpuDigest(unsigned char *out, size_t len);
// The legacy processor digest over "/proc/cpuinfo" without its clock lines.
bool VaultLegacyCpuDigest(unsigned char *out, size_t len);

// The page-table-isolation hook's pieces.  SetRemoteKPTI: true when the
// peer confirmed the setting.  ReadFromPipe: the whole stream into a new
// heap text (*out must be empty; the caller frees it); its length + 1, or 0.
// FormatRemoteRequest: the length, or -1 when the text does not fit.
bool SetRemoteKPTI(bool enable);
size_t ReadFromPipe(FILE *stream, char **out);
int FormatRemoteRequest(char *buf, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The message branches that the HA pre hooks insert into the peer's
// message handler script: each a sed insert command (address, i, text).
extern const char *const UpdtHaPatchCheckBranch;
extern const char *const UpdtHaPassiveStartBranch;
extern const char *const UpdtHaPreUpdateBranch;

// (end: Device-bound vault and pre hooks)

// ---------------------------------------------------------------------------
// Boot flash patching
// ---------------------------------------------------------------------------

#include <cstddef>
#include <cstdint>

// One entry of a flash image directory (256 bytes, as the boot loader keeps
// it).  `name` has no NUL when it fills all 16 bytes.
struct FlashDirEntry {
    char name[16];
    uint32_t flashBase;
    uint32_t memBase;
    uint32_t size;
    uint32_t entryPoint;
    uint32_t dataLength;
    uint8_t padding[212];
    uint32_t descCksum;
    uint32_t fileCksum;
};
static_assert(sizeof(FlashDirEntry) == 256, "a flash directory entry is 256 bytes");
static_assert(offsetof(FlashDirEntry, descCksum) == 248, "the checksums end the entry");

#define UPDT_FLASH_BACKUP_DIR "b@ckup"
enum {
    UPDTFlashPartitionMax = 15,     // pairs of the flash partition table
    UPDTMSysPartitionCount = 8,
    UPDTMSysFlashUnits = 967,       // blocks of the maker's flash
    UPDTMSysEraseBlock = 16384,
};

// The maker's flash driver requests on "/dev/mtd0": format (the address of
// a uint32 unit count), partition (eight uint32 block counts), and the
// layout (eight uint32 pairs {size, data length}).
#define UPDT_MSYS_IOCTL_FORMAT 0x40044D18UL
#define UPDT_MSYS_IOCTL_PARTITION 0x40084D19UL
#define UPDT_MSYS_IOCTL_LAYOUT 0x80084D1AUL

// What a caller sets before the routines below.  The partition table
// replaces the previous one (names end at the first empty one; more than 15
// pairs: -1).  The working table is changed in place.  The total is the
// number of bytes the copy and compare report progress against (0: no
// progress); setting it also zeroes the bytes counted so far.
int UPDTFlashPartitionTableSet(const char *const names[], const char *const devices[], int count);
void UPDTFlashTableSet(BootFileRecord *records, int count);
void UPDTFlashTotalSet(uint64_t bytes);
// The erase block size the planning found (0 before any planning).
unsigned UPDTFlashEraseBlockSize();

// The device of a partition name, or NULL.
const char *SzUPDTGetDeviceByName(const char *name);
// The first entry whose name (bounded by its 16 bytes) equals name, or -1.
int GetIdxByName(const char *name, const FlashDirEntry *entries, int count);
// The POSIX checksum and the size of a file as texts (each buffer 32 bytes);
// 0, or -1 when the checksum tool cannot be started.  A word the tool does
// not give stays empty.
int UPDTGetFileCksum(const char *path, char *cksum, char *size);
// 1 for the partitions that are never moved or resized.
int UPDTIsFixedPartition(const char *name);
// Plans the working table for a flash described by its image directory:
// which partitions are renewed, and whether the renewed images fit; 0, or -1.
int UPDTInitPatchInfo(const FlashDirEntry *entries, int count);
// Moves spare blocks from the richest movable partitions to those that lack
// them, then lays the movable partitions out anew; 0, or -1.
int ErrUPDTAdjustPartitionSize(BootFileRecord *records, int count);
// Copies every partition to "<update directory>/b@ckup/mtd_<name>"; 0, or -1.
int UPDTBackupOldPartition(const FlashDirEntry *entries, int count);
// Block by block, with progress; 0, or -1 (also when the source ends before
// `expected` bytes).
int UPDTCopyFile(const char *src, const char *dst, long expected, size_t blockSize);
int UPDTVerifyFile(const char *a, const char *b, long expected, size_t blockSize);
// The maker's flash: planning, format and partitioning, its layout (8, or
// -1), the writes and their rollback.  *repartitioned becomes 1 from the
// moment the flash may have been reformatted.
int UPDTMSysInitPatchInfo(const FlashDirEntry *entries, int count);
int UPDTMSysFormat(const uint32_t *blockCounts, int count);
int UPDTMSysGetPartitionInfo(FlashDirEntry *entries);
int UPDTMSysDoPatch(const FlashDirEntry *entries, int count, int *repartitioned);
int UPDTMSysRollBack(const FlashDirEntry *entries, int count, int repartitioned);

// (end: Boot flash patching)

// ---------------------------------------------------------------------------
// Reboot command replacement
// ---------------------------------------------------------------------------

#define UPDT_QOLMD_PID_FILE "/var/run/qolmd.pid"
#define UPDT_REBOOT_CMD "/sbin/reboot"
#define UPDT_POWEROFF_CMD "/sbin/poweroff"
#define UPDT_HALT_CMD "/sbin/halt"
// The BIOS driver's hardware clock read: seconds, minutes, hours first.
#define UPDT_BIOS_IOCTL_CLOCK_GET 0xC0074B05UL
enum { UPDTBiosClockSize = 7 };
static_assert(((UPDT_BIOS_IOCTL_CLOCK_GET >> 16) & 0x3FFF) == UPDTBiosClockSize);

// Started as "reboot" (the last path component exactly): stops the hardware
// event daemon, sets the wake-up timer and powers off; 0.  Any other name:
// 1; no path: -1.
int UPDTRebootMain(const char *programPath);
// Stops the daemon and sets the wake-up timer two or three minutes ahead;
// 0, or -1.
int UPDTRebootPrepare();
// The wake-up time for a current time: two minutes on, three from half a
// minute past, wrapping past midnight.
void UPDTRebootWakeTime(int hour, int minute, int second, int *wakeHour, int *wakeMinute);
// Puts the installer (the "updater" of the current directory) at
// "/sbin/reboot", keeping the system's command as "/sbin/reboot.bak"; on an
// installed system poweroff and halt become copies of that command.  0, -1,
// or the exit status of a failed copy; a failure leaves the system's
// commands in place.
int UPDTRebootCmdReplace();
// Puts the system's commands back; 0, -1, or the exit status of a failed link.
int UPDTRebootCmdRestore();

// (end: Reboot command replacement)
