// The installer's process-wide settings: the program's exit codes, the run
// settings, the volume of an update run and the places of an invocation, the
// program's entry and its modes, and what a dead holder of the run lock left.
// The installer's sources that implement or use the topic include it; updt.h,
// with every topic, is for the tests and the fuzz harnesses.
#pragma once

#include "qarnc_fd.h"
#include "updt_identity.h"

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

// Process-wide run settings, filled by the start-up and the option parser
// and read-only once the options are read.
struct UpdaterSettings {
    char volumePath[32];
    char updateDir[256];   // the update directory's path as the start-up worked it out: for log lines only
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

// The settings as the program reads them (kept in updater_settings.cpp):
// only the start-up and the option parser (updater.cpp) write them.
extern const UpdaterSettings &gUpdaterSettings;
// The settings as the option parser fills them, for the tests that call the
// installer's functions without it; no source of the program writes them
// through this.
UpdaterSettings &UPDTSettingsForTests();

// The data volume of an update run, held from the moment its option is
// applied: its path, its root directory opened and kept (what the run
// reads and writes in the volume's root is opened relative to it, never by
// a path that another user could redirect), and the directory and mount
// its path led to, so that each step that writes for the next boot can make
// sure that the path still leads there.
struct RunVolume {
    std::string path;
    QARNCFd fd;
    FileIdentity id;         // its root directory: device, inode and mount
    int openErrno = 0;       // why it could not be opened
};
// Opens the volume at path into v; false (errno set) when it cannot be
// opened or is no directory.
bool UPDTVolumeOpen(const char *path, RunVolume &v);
// 0 while the volume's path still leads to the directory on the mount that
// v holds; -1 (logged) when the volume is gone or another filesystem lies
// there now.
int UPDTVolumeCheck(const RunVolume &v);

// The update directory (the unpacked patch) of an invocation, held as the
// volume is from the moment the start-up opened it: what the run reads,
// checks, runs or unpacks of the patch is reached through its descriptor
// (the working folder, where children start, is entered through it too),
// never through its path, which only names it in log lines and the
// journal's origins and is what the patch's own tool is given.
struct RunUpdateDir {
    std::string path;
    QARNCFd fd;
    FileIdentity id;         // the directory, by its device and inode
    int openErrno = 0;       // why it could not be opened
    int get() const { return fd.get(); }
    explicit operator bool() const { return fd.valid(); }
};
// Opens the directory at path (relative to the working directory when it is
// not absolute) into d; false (errno and d.openErrno set) when it cannot be
// opened or is no directory.
bool UPDTUpdateDirOpen(const char *path, RunUpdateDir &d);
// 0 while d's path still leads, through no link, to the directory that d
// holds; -1 (logged) when it leads elsewhere or nowhere: what the path
// names now is not the patch that was checked.
int UPDTUpdateDirCheck(const RunUpdateDir &d);

// Where an invocation works, worked out once by UPDTMain when the options
// have been read, and handed to its mode: the volume of an update run, and
// the update directory, opened once (its path also in
// gUpdaterSettings.updateDir).
struct UpdaterPlaces {
    RunVolume volume;        // an update run's volume; no descriptor: it could not be opened
    RunUpdateDir updateDir;  // no descriptor: it could not be opened (updateDir.openErrno)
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
int UPDTBiosMode(const UpdaterPlaces &places);

// What a holder of the run lock (updt_lock.h) that died left behind,
// cleared by the next holder first, whatever it goes on to do: the boot
// partition mounts, the hard-lockup panic setting and the flash module of
// its BIOS step (each logged).
void UPDTDeadRunLeftoversClear();
