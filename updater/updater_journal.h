// The run's records, which tell a later run what an update that did not
// finish left and how to finish or undo it: in the backup folder on the
// volume, the backup's marker ("backup.complete") and the staging's journal
// ("staging.journal"); on the root filesystem, the record of the run in
// progress, which names the volume that holds them.  One reader and one
// writer of each, and the one order in which they go.
//
// Every record is written under a name of its own, synced, renamed onto its
// name and its folder synced, so that it is whole or absent after a power
// cut.  A record that is not root's own, or not whole, counts as none; one
// that cannot be read (the filesystem fails the read) is not "no record":
// the run that meets one stops before it writes anything and leaves it, and
// what it belongs to, for a later run.
#pragma once

#include "qarnc_fd.h"
#include "updt_identity.h"

#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

// ---- the staged entries ----

// The staged entries, and where each comes from in the update directory.
// The two forms of the system archive are one entry: either replaces both.
enum StagedSlot {
    SlotTar,
    SlotTgz,
    SlotChecksum,
    SlotPackages,
    SlotIndex,
    SlotImage,
    SlotSas,
    SlotCount
};
struct StagedEntry {
    const char *name;   // in the volume's root and in the staging folder
    const char *from;   // in the update directory (nullptr: made by the run)
    bool tree;
};
// In the order of the commit: the archive first, then its line.
extern const StagedEntry kStagedEntries[SlotCount];
inline bool UPDTIsArchiveSlot(int slot)
{
    return slot == SlotTar || slot == SlotTgz;
}
inline mode_t UPDTSlotKind(int slot)
{
    return kStagedEntries[slot].tree ? S_IFDIR : S_IFREG;
}
// The slot of a staged name, or -1.
int UPDTSlotNamed(const std::string &name);

// An entry's status change time as the journal holds it,
// "seconds.nanoseconds": with its identity, it tells the entry that was
// journaled from a later one that was given its inode number.
std::string UPDTChangeTime(const struct stat &st);

// ---- the running build ----

// The running system's build as the records name it (0: unknown): what the
// analysis read of the system, or, where a record needs it first (the
// repair of a dead run, a run without an analysis, a thin entry), the
// system's VERSION, read then and only once.
class RunningBuild {
public:
    // The build as the analysis read it.
    void set(int build) { build_ = build; }
    int get();

private:
    std::optional<int> build_;
};

// ---- reading a record ----

// How a record was read.
enum class RecordRead {
    None,     // none at its name, or one that is not root's own whole record: as good as none
    Read,     // root's own whole record
    Failed,   // the filesystem failed a look at it or its read (errno): neither of the others
};
// Root's own folder closed to others at name in dir, opened (the backup
// folder, the staging folder): Read with fd; None when nothing stands there
// or another user's entry does; Failed (errno) when the look at it failed.
RecordRead UPDTRecordFolderOpen(int dir, const char *name, QARNCFd &fd);

// ---- the staging's journal ----

// Committed: the commit is on the disk and boot partition 2 is final; only
// the copied sources that the journal names (their removal failed) are left
// to remove.  Such a journal never stands beside its run's marker (the
// marker goes first) and is never undone or restored from.
enum class StageState { None, Open, Staged, Committing, Committed };

// An entry taken out of an update directory: renamed (given back on undo) or
// copied (its source removed once the commit is on the disk).  The entry's
// identity and status change time keep a later patch unpacked at the same
// path from being taken for it; the directory's identity keeps a later run
// from giving an entry back into whatever another user put at its path.
struct StagedMove {
    bool copied = false;
    int slot = 0;
    FileIdentity entry;
    std::string changed;   // the status change time, "seconds.nanoseconds": an inode number comes back
    FileIdentity dir;      // the update directory it was taken from
    std::string origin;    // its absolute path there
};

// An entry of the staging folder that is whole (renamed in, copied in full,
// or written and synced by the run), by the identity it has there.
struct StagedMark {
    int slot = 0;
    FileIdentity id;
};

struct StageJournal {
    int build = 0;   // the system that was running (0: unknown); the journal's facts hold whatever it is
    StageState state = StageState::None;
    // The staging replaces the earlier one whole ("whole"): it brings a
    // system archive other than the one staged before, so every staged name
    // that holds root's earlier staging goes, whether or not this staging
    // has an entry of that name.
    bool whole = false;
    std::vector<StagedMove> moves;
    std::vector<StagedMark> staged;
    const StagedMark *stagedMark(int slot) const;
};

// The journal's text and its reading: true only for a whole journal of
// known lines (the build, the state, then "moved"/"copied" lines of
// "NAME DEV INO CTIME DIRDEV DIRINO ORIGIN", "staged NAME DEV INO" and
// "whole"; at "committed", "copied" lines only).
std::string UPDTJournalText(const StageJournal &j);
bool UPDTJournalParse(const std::string &text, StageJournal &j);
// The journal in the backup folder: Read (root's own whole journal, in j),
// None (none, or not such a journal; j empty) or Failed (errno).
RecordRead UPDTJournalRead(int backup, StageJournal &j);

// ---- a staging on a volume ----

// A staging on a volume, as the run that builds it and the repair of a run
// that did not finish both see it: the volume's root and path, the backup
// folder that holds the journal, the staging folder, the journal, the
// running build that the journal names, and the update directory that the
// staging took its entries from, where the caller holds it (the repair finds
// the directory of each move by its journaled path).  Every descriptor is
// the caller's.
struct VolumeStaging {
    int volume;                       // the volume's root
    const std::string &volumePath;
    int backup;                       // the backup folder, which holds the journal
    int folder;                       // the staging folder; -1 when there is none
    StageJournal &journal;
    RunningBuild &build;
    int updateDir = -1;               // the update directory the staging takes from; -1: none held
    FileIdentity updateDirId = {};    // its identity, as the journal's lines keep it
};

// Writes the staging's journal (naming the running build) into its backup
// folder and syncs the volume's root after it; false (logged with the
// volume's path) when it is not on the disk.
bool UPDTJournalWrite(const VolumeStaging &s);
// The staging's journal at state, written as UPDTJournalWrite writes it.
bool UPDTJournalState(const VolumeStaging &s, StageState state);
// The update directory that a journaled move was taken from, as a
// descriptor: the staging's own when that is the directory, else its path
// opened anew without following a link, and only when it is still the
// journaled directory, held by opened.  -1 (errno ESTALE when another
// directory or a link stands at its path now).
int UPDTMoveDirOpen(const VolumeStaging &s, const StagedMove &m, QARNCFd &opened);
// The name of a journaled move's entry in its update directory.
std::string UPDTMoveBase(const StagedMove &m);

// ---- the backup's marker ----

enum class BackupMarker {
    None,         // no marker
    Finished,     // a finished backup made on the running system
    OtherBuild,   // a finished backup made on another system (never restored)
    Unreadable,   // a marker that makes no sense, or is not root's own
    Failed,       // a marker that could not be read (errno)
};
// Reads the marker of the backup folder (a finished backup counts as the
// running system's by the build that running names); names gets the boot
// file names whose old state the folder records.
BackupMarker UPDTBackupMarkerRead(int backup, std::vector<std::string> &names, RunningBuild &running);
// Writes the marker, naming the running build, once the copies in the
// folder are on the disk.  0, or -1 with errno.
int UPDTBackupMarkerWrite(int backup, const std::vector<std::string> &names, RunningBuild &running);

// ---- the record of the run in progress ----

#define UPDT_RUN_RECORD_DIR "/var/lib/updater"
#define UPDT_RUN_RECORD_FILE "run.record"

// The volume whose backup folder holds the journal of the run in progress:
// its path and the identity of its root directory (device, inode and the
// filesystem's id, which a filesystem keeps across a restart where the
// device number may change: UPDTRecordedIdentityOf).
struct RunRecord {
    FileIdentity root;
    std::string path;
};
// The identity of an open volume root.
bool UPDTRunRecordOf(int volume, const char *path, RunRecord &r);
// True when volume is the directory the record names.
bool UPDTRunRecordNames(const RunRecord &r, int volume);
// Writes the record of this run's volume, synced.  0, or -1 (logged).
int UPDTRunRecordWrite(const RunRecord &r);
// Read with r filled when a record of root's is there, None when none
// (another user's file, or one that is not whole, counts as none; logged),
// Failed when the record or its folder cannot be read (logged with the
// file and the error; the record stays).
RecordRead UPDTRunRecordRead(RunRecord &r);
// Removes the record, emptied and synced before its name goes (on a
// filesystem without a journal a power cut then leaves at most an empty
// inode, which a preen clears); 0, or -1 (logged).
int UPDTRunRecordRemove();
// Removes what a run killed while it wrote the record left: root's own
// temporaries ".run.record.<16 hex digits>" in the record's folder, each
// emptied and synced first (logged).
void UPDTRunRecordTemporariesRemove();

// ---- the removal order ----

// Removes the backup folder held by backup, whose name in the volume's root
// is UPDT_BOOT_BACKUP_DIR: its marker first and synced (a folder that is
// half removed is no backup), then the staging's journal, then the rest, then
// the name while it still leads to that folder, and the volume's root
// synced.  0, or -1 with errno.
int UPDTBackupFolderRemove(int volume, int backup);
// Keeps of the backup folder held by backup only a journal at "committed"
// (naming the running build) that names the copied sources in `left`, for
// the next run to remove: its marker goes first and is gone on the disk
// before the journal says "committed", then the copies of the boot files
// go.  0, or -1 (what failed is logged; the folder then holds what it held,
// or the journal as it was with the marker gone, from which the next run
// finishes the commit).
int UPDTBackupFolderKeepSources(int volume, const std::string &volumePath, int backup, RunningBuild &running,
                                const std::vector<StagedMove> &left);
