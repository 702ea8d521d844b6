// The commit of a staging and its undo (updater_commit.cpp): the run's
// commit step, and the steps that the repair of a run that died in its
// commit (updater_dead_run.cpp) repeats.
#pragma once

#include "updater_journal.h"

#include <vector>

struct UpdateRun;

// The commit of a staging whose journal says "committing": puts every
// staged entry still in the staging folder at its name and what it
// replaces into the set-aside folder, syncs the volume; repeatable from any
// point.  0, or -1 (logged).
int UPDTCommitPlace(const VolumeStaging &s);
// Undoes a commit that could not be finished: the new entries back into the
// staging folder, what they replaced back at its names; synced.  True when
// the volume's root holds the earlier staging again.
bool UPDTCommitUndo(const VolumeStaging &s);
// Once the commit is on the disk: the set-aside folder, the staging folder
// and the sources of the copies go (a source only while it is the entry that
// was copied, in the directory it was taken from).  The copied lines whose
// source a removal failed to remove, for the run to keep for the next one.
std::vector<StagedMove> UPDTCommitCleanUp(const VolumeStaging &s);
// The sources of the copied lines `copied` removed as the clean-up removes
// them: bounded, another user's left to him; those whose removal failed with
// an error are returned.
std::vector<StagedMove> UPDTCommitRemoveSources(const VolumeStaging &s, const std::vector<StagedMove> &copied);
// Before a commit: a set-aside folder that an earlier commit could not
// remove goes, or is set aside under a name of its own.  True when its name
// is free.
bool UPDTCommitClearAside(const VolumeStaging &s);
// Puts the run's staging in place: journals "committing", puts each staged
// entry at its name in the volume's root (what stood there goes into the
// set-aside folder), syncs the volume, and only then removes the set-aside
// folder, the staging folder and the sources of copies; a step that fails
// is tried once more, and a commit that still fails is undone.  With
// nothing staged, the run's backup folder (if it made one) is journaled as
// "committing" all the same: boot partition 2 is final.  0 when the commit
// is on the disk; -1 when "committing" could not be journaled or the commit
// was undone (the run fails as a failed staging, and rolls back); -2 when
// the commit could neither be finished nor undone (the journal stays at
// "committing", and the next run finishes it).
int UPDTRunCommit(UpdateRun &run);
