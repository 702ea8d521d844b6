// The boot partition images of the installer: the boot file table, and their
// backup, install, restore, repair and verification on boot partition 2.  The
// installer's sources that implement or use the topic include it; updt.h, with
// every topic, is for the tests and the fuzz harnesses.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Boot partition images
// ---------------------------------------------------------------------------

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
