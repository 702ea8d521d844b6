// The staging of an update run, shared by its steps (updater_stage.cpp), its
// commit and the commit's undo (updater_commit.cpp) and the repair of a run
// that did not finish (updater_dead_run.cpp).
#pragma once

#include "updater_journal.h"

#include <string>

// This run's staging, while it is open.
struct Staging {
    bool open = false;
    int volume = -1;         // the run's volume (not ours to close)
    std::string volumePath;
    unsigned long long volumeDev = 0;
    int backup = -1;         // the run's backup folder, which holds the journal
    int folder = -1;         // the staging folder
    int updateDir = -1;      // the update directory, opened from the run's working directory
    FileIdentity updateDirId;
    std::string updateDirPath;
    StageJournal journal;
};

// The update directory that a journaled move was taken from, as a
// descriptor: ownDir when that is the directory (this run's), else its path
// opened anew without following a link, and only when it is still the
// journaled directory.  -1 (errno ESTALE when another directory or a link
// stands at its path now).  The caller closes a descriptor other than ownDir.
int UPDTMoveDirOpen(const StagedMove &m, int ownDir, const FileIdentity &ownId);
// The name of a journaled move's entry in its update directory.
std::string UPDTMoveBase(const StagedMove &m);

// Undoes a staging before its commit: every entry moved out of an update
// directory goes back there (renamed, never onto an entry that stands at its
// name, and only into the directory it was taken from), the rest of the
// staging folder goes, then the journal.  An entry that cannot go back stays
// in the folder and in the journal (rewritten to name only those), and a line
// says where it is.  True when nothing is left.
bool UPDTStagingUndo(int volume, const std::string &volumePath, int backup, int folder, StageJournal &j,
                     int ownDir, const FileIdentity &ownId);

// The commit of a staging whose journal says "committing" (updater_commit.cpp).
// Puts every staged entry still in the staging folder at its name and what
// it replaces into the set-aside folder, syncs the volume: repeatable from
// any point.  0, or -1 (logged).
int UPDTCommitPlace(int volume, const std::string &volumePath, int folder, const StageJournal &j);
// Undoes a commit that could not be finished: the new entries back into the
// staging folder, what they replaced back at its names; synced.  True when
// the volume's root holds the earlier staging again.
bool UPDTCommitUndo(int volume, const std::string &volumePath, int folder, const StageJournal &j);
// Once the commit is on the disk: the set-aside folder, the staging folder
// and the sources of the copies go (a source only while it is the entry that
// was copied, in the directory it was taken from).
void UPDTCommitCleanUp(int volume, const std::string &volumePath, const StageJournal &j, int ownDir,
                       const FileIdentity &ownId);
// Before a commit: a set-aside folder that an earlier commit could not
// remove goes, or is set aside under a name of its own.  True when its name
// is free.
bool UPDTCommitClearAside(int volume, const std::string &volumePath);

// This run's staging (updater_stage.cpp): the open one, its journal's state
// written (false, logged, when it is not on the disk), its descriptors
// closed, and its undo as a failed staging (0, or -1 when an entry stayed).
Staging &UPDTStagingOfRun();
bool UPDTStagingJournalState(StageState state);
void UPDTStagingClose();
int UPDTStagingFail();
