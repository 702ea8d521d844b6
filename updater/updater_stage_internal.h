// The staging of an update run, shared by its steps (updater_stage.cpp), its
// commit and the commit's undo (updater_commit.cpp) and the repair of a run
// that did not finish (updater_dead_run.cpp).
#pragma once

#include "qarnc_fd.h"
#include "updater_journal.h"

#include <string>
#include <vector>

// A run's staging, while it is open.  The volume, the backup folder that
// holds the journal and the update directory are the run's; the staging
// folder is the staging's own.
struct Staging {
    bool open = false;
    // An undo of this staging left an entry in the staging folder: the
    // journal that names it, and its backup folder, outlive the run.
    bool undoLeftEntries = false;
    int backup = -1;         // the run's backup folder, which holds the journal
    QARNCFd folder;          // the staging folder
    int updateDir = -1;      // the run's update directory
    FileIdentity updateDirId;
    StageJournal journal;

    // Closed: the staging folder's descriptor goes, what it borrowed of the
    // run stays the run's, and whether an undo left an entry is kept.
    void close()
    {
        bool left = undoLeftEntries;
        *this = Staging{};
        undoLeftEntries = left;
    }
};

// The update directory that a journaled move was taken from, as a
// descriptor: ownDir when that is the directory (this run's), else its path
// opened anew without following a link, and only when it is still the
// journaled directory, held by opened.  -1 (errno ESTALE when another
// directory or a link stands at its path now).
int UPDTMoveDirOpen(const StagedMove &m, int ownDir, const FileIdentity &ownId, QARNCFd &opened);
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
// was copied, in the directory it was taken from).  The copied lines whose
// source a removal failed to remove, for the run to keep for the next one.
std::vector<StagedMove> UPDTCommitCleanUp(int volume, const std::string &volumePath, const StageJournal &j,
                                          int ownDir, const FileIdentity &ownId);
// The sources of the copied lines `copied` removed as the clean-up removes
// them: bounded, another user's left to him; those whose removal failed with
// an error are returned.
std::vector<StagedMove> UPDTCommitRemoveSources(const std::vector<StagedMove> &copied, int ownDir,
                                                const FileIdentity &ownId);
// Before a commit: a set-aside folder that an earlier commit could not
// remove goes, or is set aside under a name of its own.  True when its name
// is free.
bool UPDTCommitClearAside(int volume, const std::string &volumePath);

