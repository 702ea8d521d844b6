// The staging of an update run (updater_stage.cpp): the run's steps that
// build it, and its undo before a commit, which the repair of a run that did
// not finish (updater_dead_run.cpp) shares.
#pragma once

#include "qarnc_fd.h"
#include "updater_journal.h"
#include "updt_identity.h"

struct PatchInfo;
struct UpdateRun;

// A run's staging, while it is open.  The volume, the backup folder that
// holds the journal and the update directory are the run's (UPDTRunStaging
// sees them through the run); the staging folder is the staging's own.
struct Staging {
    bool open = false;
    // An undo of this staging left an entry in the staging folder: the
    // journal that names it, and its backup folder, outlive the run.
    bool undoLeftEntries = false;
    QARNCFd folder;              // the staging folder
    FileIdentity updateDirId;    // the run's update directory, as the journal's lines name it
    StageJournal journal;

    // Closed: the staging folder's descriptor goes, and whether an undo left
    // an entry is kept.
    void close()
    {
        bool left = undoLeftEntries;
        *this = Staging{};
        undoLeftEntries = left;
    }
};

// Undoes a staging before its commit: every entry moved out of an update
// directory goes back there (renamed, never onto an entry that stands at its
// name, and only into the directory it was taken from), the rest of the
// staging folder goes, then the journal.  An entry that cannot go back stays
// in the folder and in the journal (rewritten to name only those), and a line
// says where it is.  True when nothing is left.
bool UPDTStagingUndo(const VolumeStaging &s);

// The staging of the run (as UPDTStagePatch describes it, without the
// commit): 0 with the staging whole, synced and journaled as staged; -1
// with the staging undone (also when a stop was asked for before the other
// archives move).
int UPDTRunStage(UpdateRun &run, const PatchInfo *patch, int decompress);
// The small update's staging: the patch's SAS tool copied into the staging
// folder.  0 (also when the patch has none), or -1 with the staging undone.
int UPDTRunStageSasTool(UpdateRun &run);
// Undoes the run's staging before its commit, once: gives back to the
// update directory what it moved out of it and removes the staging folder.
// 0 (also when no staging is open); -1 when an entry could not be given
// back: it stays in the staging folder, named in the journal and in a log
// line, and the next run gives it back.
int UPDTRunStagingUndo(UpdateRun &run);
