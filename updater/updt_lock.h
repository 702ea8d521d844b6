// One update at a time, of the installer: the run lock that the update run
// and the -f, -b and -k modes hold for their whole life, and the programs
// that write for a run, which keep it.  The installer's sources that
// implement or use the topic include it; updt.h, with every topic, is for the
// tests and the fuzz harnesses.
#pragma once

#include "qarnc_proc.h"

// ---------------------------------------------------------------------------
// The run lock and the run's writers
// ---------------------------------------------------------------------------

// One update at a time: the update run and the -f, -b and -k modes hold an
// exclusive flock on this file for their whole life (the kernel lets go when
// the process ends, however it ends).  Only root can write the directory.
#define UPDT_RUN_STATE_DIR "/run/updater"
#define UPDT_RUN_LOCK_FILE UPDT_RUN_STATE_DIR "/update.lock"
// Takes the lock without waiting and keeps it until the process ends.  0
// held; 1 another process holds it; -1 the lock cannot be made safely (the
// directory or the file is not root's own).  Each refusal is logged.
int UPDTRunLockTake();
// The flags of the programs that write for the run (the boot partitions,
// the ESP, the BIOS, the volume, the recovery patch, and the patch's own
// tools, which may write any of them): they keep the run lock's
// descriptor, so that a run killed while one works holds the lock until
// the last of them has ended.  Every other program the run starts
// (services, the HA and cluster tools, what may stay running) gets no part
// of the lock.
constexpr int ExecWriterFlags = ExecInPlaceFlags | ForkKeepHeldFd;
// system(command) for a writer that runs through the shell (the firmware
// vendor's flash tool, the patch's bootloader script): the shell and what
// it runs keep the run lock.
int UPDTSystemAsWriter(const char *command);

// (end: The run lock and the run's writers)
