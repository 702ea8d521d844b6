// The installed system's and the patch's information and their analysis
// against each other (versions, the system partition's size, the root
// partition's mount), of the installer.  The installer's sources that
// implement or use the topic include it; updt.h, with every topic, is for the
// tests and the fuzz harnesses.
#pragma once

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

// A patch VERSION file must be a non-empty regular file readable by its
// owner: the file at name below the open directory dir (no link on the way).
int UPDTIsVersionFileUsableAt(int dir, const char *name);
int UPDTGetSystemInfo(const char *root, SystemInfo *info, int *code);
// The patch's record from "VERSION" below the open update directory dir,
// every key read through that descriptor; shown names the directory in the
// log lines.
int UPDTGetPatchInfoAt(int dir, const char *shown, PatchInfo *info, int *code);
// UPDTGetPatchInfoAt of the directory at the path dir, opened once.
int UPDTGetPatchInfo(const char *dir, PatchInfo *info, int *code);
int UPDTCheckVersion(const SystemInfo *sys, const PatchInfo *patch, int netInstall, int downgradeOnly, int *code);
// The normal run's analysis of the patch below the open update directory
// dir (shown names it in the log lines); system gets the installed system
// as it read it (left as it is when that could not be read).
int UPDTAnalyze(int dir, const char *shown, int netInstall, PatchInfo *patch, SystemInfo *system);
int UPDTCheckSysPartitionSize(long long extractKB);
// Where the patch's packages would fit: more than twice their extracted
// size must be free on some internal volume; external volumes (USB, eSATA,
// expansion units) do not count.  Nothing is logged: the two checks that
// ask log it each in their own lines.
struct PackageRoom {
    enum Listing { NoList, NotListed, Listed };
    Listing listing = NoList;   // NotListed: the volumes could not be listed (the error record says why)
    bool found = false;         // an internal volume has the room
    int count = 0;              // the volumes listed
    int external = 0;           // the volumes that are not internal, up to the one found
    long long neededKB = 0;     // twice the packages' size
    // The packages fit: an internal volume has the room, or none is internal.
    bool fits() const { return found || external == count; }
};
PackageRoom UPDTPackageRoomFind(const PatchInfo &patch);
int UPDTIsSysPartitionResizable(long long sectors);
long long RCPartitionConfigs(int number, const char *disk, unsigned long long *start, unsigned *type);
// One line of the partition tool's listing: the size in sectors, or -1.
long long UPDTParsePartitionLine(const char *line, unsigned long long *start, unsigned *type);
int UPDTCompareBuildPhase(const char *a, const char *b);
int UPDTMountRootPartition(const char *device);
int UPDTUmount(const char *path);
