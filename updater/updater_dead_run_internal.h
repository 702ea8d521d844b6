// The repair of a run that did not finish, and the check of boot partition
// 2 before a run writes it (updater_dead_run.cpp).
#pragma once

struct UpdateRun;

// The first thing an update run does once it holds the run lock: finishes a
// dead run's commit, or undoes a dead run that did not reach it (boot
// partition 2 checked, restored from the backup and verified, the moved
// entries given back, the staging folder removed), on the volume that the
// record of the run in progress names, by the dead run's journal and marker
// alone; then removes its backup folder.  A backup folder on the run's own
// volume that the record does not name is undone without a restore.  One of
// the outcomes below; everything is logged.
int UPDTRunRepairDeadRun(UpdateRun &run);
// The outcomes of UPDTRunRepairDeadRun, with the codes the run fails with.
constexpr int kDeadRunRepaired = 0;             // done, or nothing to do
constexpr int kDeadRunBootNotRepaired = -1;     // boot partition 2 not checked or restored, or the recorded
                                                // volume not there (15)
constexpr int kDeadRunStagingNotRepaired = -2;  // a dead run's staging not finished or undone (26)
constexpr int kDeadRunRecordNotRead = -3;       // a record that cannot be read: nothing is written (15)
// Checks and repairs boot partition 2's filesystem (e2fsck -fy, or
// fsck.vfat -a) before the run writes it, under a time limit, each outcome
// logged (afterDeadRun: for the repair of a run that died writing it).  The
// checker's exit status (0 to 3: the run may write the partition);
// kBootPartitionRefused when nothing may be written to it (errors left, the
// checker killed at its limit or by a signal, or it could not be run);
// kBootPartitionNotChecked when it is not checked and the run goes on (no
// checker there, no filesystem that either checker knows);
// kBootPartitionUnreachable when the install lock cannot be taken or the
// partition is mounted (nothing may be written to it either).
constexpr int kBootPartitionRefused = -1;
constexpr int kBootPartitionNotChecked = -2;
constexpr int kBootPartitionUnreachable = -3;
int UPDTRunBootPartitionCheck(bool afterDeadRun);
