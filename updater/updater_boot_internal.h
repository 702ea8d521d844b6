// The boot images' steps of an update run (updater_boot.cpp): the patch's
// images looked at, installed, backed up into the run's backup folder and
// restored from it, over the run object.  VELMBootInitPatch,
// VELMBootBackupPatch, ... (updt_boot.h) are thin entries over these.
#pragma once

#include "updater_journal.h"
#include "updt_boot.h"

struct UpdateRun;

// VELMBootInitPatch over the run's update directory: the patch's images
// looked at through its descriptor.
int UPDTRunInitPatch(UpdateRun &run, BootFileRecord *table, int count);
// VELMBootInstallPatch over the run's update directory: the patch's VERSION
// and checksum lines read through its descriptor, the images copied by cp
// started in it.
int UPDTRunInstallPatch(UpdateRun &run, const BootFileRecord *table, int count, int smallUpdate);
// The boot images' backup into the run's backup folder (run.backup), made
// or taken as VELMBootBackupPatch says.  0, or -1 (logged).
int UPDTRunBackup(UpdateRun &run, const BootFileRecord *table, int count);
// The restore of VELMBootRestorePatch, from the run's backup folder (or the
// one at the name, when the run took none).
int UPDTRunRestore(UpdateRun &run, const BootFileRecord *table, int count);
// 1 when the run's backup folder holds a finished backup made on the
// running system, 0 when not, -1 when its marker cannot be read.
int UPDTRunBackupFinished(UpdateRun &run);
// Removes the run's backup folder (or root's own at the name), its marker
// first, and then the record of the run in progress; 0 (also when there is
// none), or -1 (another user's entry at the name is left alone).
int UPDTRunBackupRemove(UpdateRun &run);
// Instead of removing the run's backup folder: the copied sources that the
// run could not remove (run.leftSources) are kept for the next run, in the
// run's backup folder (or in one made now, with the record of the run in
// progress, when there is none) that then holds only a journal at
// "committed" naming them; the record stays.  0 (also with nothing to
// keep), or -1 (logged; what the folder holds then still leads the next run
// to finish the commit, or the sources stay).
int UPDTRunBackupKeepSources(UpdateRun &run);
// VELMBootRepairFromBackup, the backup counting as the running system's by
// the build that running names.
int UPDTBootRepairFromBackup(int backup, const char *volumePath, RunningBuild &running);
